/*
 * Clears the output folder, then runs the event loop for one window, with the signal catcher
 * outliving it.
 */
#include "app/run_tool.h"

#include "app/Unit1.h"
#include "ending.h"
#include "workflow/tool.h"

#include <QApplication>

namespace arvelin::app {

int runTool(Prompts& prompts, const QString& outputFolder, const std::string& dsnPath,
            const std::function<void(TForm1&)>& started) {
    workflow::prepareOutputFolder(outputFolder.toStdString());

    // Caught from before the window exists to after its session is closed.
    EndSignals endSignals;
    {
        TForm1 form1(prompts, outputFolder, dsnPath);
        if (started) started(form1);
        QObject::connect(&endSignals, &EndSignals::arrived, &form1, &TForm1::endBySignal);
        // Queued, so a request made before exec() starts still ends the loop; a direct quit would
        // be lost then.
        QObject::connect(&form1, &TForm1::applicationEndRequested, qApp, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        form1.show();
        QApplication::exec();
    }
    // Read only after the block, when form1 is already destroyed.
    if (const int signal = endSignals.received(); signal != 0) endProcess(signal);
    return 0;
}

}  // namespace arvelin::app
