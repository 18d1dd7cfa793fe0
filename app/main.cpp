#include "app/Unit1.h"
#include "app/prompts.h"
#include "db/session.h"
#include "files/atomic_file.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Arvelin"));

#ifdef _WIN32
    const QString outputFolder = QStringLiteral("c:\\temp\\");
#else
    const QString outputFolder = QStringLiteral("/tmp/");
#endif

    arvelin::files::failWritesPastTheFileSizeLimit();
    // Left by a run that was killed while it wrote one of these files.
    arvelin::files::removeStaleTemporaryFiles(outputFolder.toStdString(), {"startstop.txt", "diff_vkonto1.txt",
                                                                          "diff_vkonto.txt", "targetdata1.txt"});

    arvelin::app::MessageBoxPrompts prompts;
    arvelin::app::TForm1 form1(prompts, outputFolder, arvelin::db::defaultDsnPath());
    prompts.setParent(&form1);
    QObject::connect(&form1, &arvelin::app::TForm1::applicationEndRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    form1.show();
    return app.exec();
}
