#include "app/Unit1.h"
#include "app/prompts.h"
#include "app/run_tool.h"
#include "db/session.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Arvelin"));

#ifdef _WIN32
    const QString outputFolder = QStringLiteral("c:\\temp\\");
#else
    const QString outputFolder = QStringLiteral("/tmp/");
#endif

    arvelin::app::MessageBoxPrompts prompts;
    return arvelin::app::runTool(prompts, outputFolder, arvelin::db::defaultDsnPath(),
                                 [&](arvelin::app::TForm1& form1) { prompts.setParent(&form1); });
}
