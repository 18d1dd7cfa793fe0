/*
 * Creates the QApplication first, then runs the tool with real message boxes and the default
 * paths.
 */
#include "app/Unit1.h"
#include "app/prompts.h"
#include "app/run_tool.h"
#include "workflow/tool.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Arvelin"));

    const QString outputFolder = QString::fromStdString(arvelin::workflow::defaultOutputFolder());

    arvelin::app::MessageBoxPrompts prompts;
    // The window exists only inside runTool, so the boxes get their parent here.
    return arvelin::app::runTool(prompts, outputFolder, arvelin::workflow::defaultDsnPath(),
                                 [&](arvelin::app::TForm1& form1) { prompts.setParent(&form1); });
}
