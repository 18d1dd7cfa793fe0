#include "app/Unit1.h"
#include "app/prompts.h"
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
    arvelin::app::TForm1 form1(prompts, outputFolder, arvelin::db::defaultDsnPath());
    prompts.setParent(&form1);
    QObject::connect(&form1, &arvelin::app::TForm1::applicationEndRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    form1.show();
    return app.exec();
}
