// The tool from start to end, as the program runs it: the main window over
// the data source, its output folder, and the clean end on SIGTERM, SIGHUP
// and SIGINT. Needs a running QApplication.
#pragma once

#include "app/prompts.h"

#include <QString>

#include <functional>
#include <string>

namespace arvelin::app {

class TForm1;

// Removes what a killed earlier run left in `outputFolder`, shows the main
// window and processes events until the tool ends; returns the exit status.
// `started` sees the window before it is shown. After one of the signals
// above it does not return: once the window and its session are closed, the
// process ends by that signal, as if it had not been caught.
int runTool(Prompts& prompts, const QString& outputFolder, const std::string& dsnPath,
            const std::function<void(TForm1&)>& started = {});

}  // namespace arvelin::app
