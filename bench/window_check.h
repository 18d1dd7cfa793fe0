// Start-up and "Check" through the real main window on the offscreen
// platform, every message answered with OK and every question with No, as a
// user who waits for the result. It makes the process's one QApplication:
// for a child process of its own.
#pragma once

#include "app/Unit1.h"
#include "app/prompts.h"

#include <QApplication>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace arvelin::bench {

struct WindowCheck {
    double startUpSeconds = 0;   // the window shown, until "Data were initialized!"
    double checkSeconds = 0;     // the click on "Check", until its handler has returned
    std::int64_t differences = 0;
};

class SilentPrompts : public app::Prompts {
public:
    void message(const QString&, const QString&) override {}
    bool question(const QString&, const QString&) override { return false; }
};

// `outputFolder` ends with its separator.
inline WindowCheck checkThroughWindow(const std::string& dsnPath, const std::string& outputFolder) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point since) {
        return std::chrono::duration<double>(Clock::now() - since).count();
    };
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "arvelin-bench";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    SilentPrompts prompts;
    app::TForm1 form(prompts, QString::fromStdString(outputFolder), dsnPath);
    WindowCheck result;
    const auto shown = Clock::now();
    form.FormShow();
    result.startUpSeconds = seconds(shown);
    const auto clicked = Clock::now();
    form.ButtonCheckClick();
    result.checkSeconds = seconds(clicked);
    result.differences = form.tool().DiffCount();
    return result;
}

}  // namespace arvelin::bench
