// The tool as the program runs it (runTool), for the tests of its end on a
// signal (test_end_signals.cpp), which start it as a process of its own:
//
//   end_signal_child WHAT DSN DATABASE OUTPUT_FOLDER
//
// Its questions are answered Yes. Once start-up is through it does WHAT and
// writes "ready" to standard output just before it starts on it:
//   idle     nothing
//   down     "Down" with a result grid of 5,000,000 rows
//   target   "Check", then "Target" while a connection of its own holds a
//            write lock on DATABASE (kept until the process ends)
//   analized "Check", "ready" while its message "Data successfully
//            analized!" is open (until the tool closes it)
//   exported "Check", "Target", "TXT-Transfer", "ready" while the export's
//            message is open
#include "app/Unit1.h"
#include "workflow/tool_internals.h"
#include "app/run_tool.h"
#include "recording_prompts.h"
#include "tests/support/fixture.h"

#include "app/Unit2.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string what = argv[1];
    const std::string database = argv[3];
    const auto ready = [] {
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
    };

    // Holds the message that `what` waits for open, as a user who has not
    // read it yet, until the tool closes it.
    struct HeldPrompts : arvelin::test::RecordingPrompts {
        std::string held;
        std::function<void()> whenHeld;
        QEventLoop* open = nullptr;
        void message(const QString& text, const QString& detail = {}) override {
            RecordingPrompts::message(text, detail);
            if (held.empty() || text.toStdString().rfind(held, 0) != 0) return;
            QEventLoop loop;
            open = &loop;
            whenHeld();
            loop.exec();
            open = nullptr;
        }
        void dismiss() override {
            if (open) open->quit();
        }
    } prompts;
    prompts.whenHeld = ready;
    if (what == "analized") prompts.held = "Data successfully analized!";
    if (what == "exported") prompts.held = "Data-Download successful. Have a look to";
    prompts.answers = {true, true, true, true};
    arvelin::app::TForm1* form = nullptr;
    std::unique_ptr<arvelin::test::HeldTransaction> lock;
    prompts.onMessage = [&](const std::string& text) {
        if (text != "Data were initialized!") return;
        QTimer::singleShot(0, [&] {
            if (what == "down") {
                for (int i = 0; i < 5'000'000; ++i)
                    arvelin::workflow::ToolInternals::grid(form->tool()).appendDifference(std::to_string(1000000000 + i).insert(0, 1, 'K'));
                ready();
                form->ButtonDown1Click();
            } else if (what == "target") {
                form->ButtonCheckClick();
                lock = std::make_unique<arvelin::test::HeldTransaction>(database, "BEGIN IMMEDIATE;");
                ready();
                form->ButtonSol1Click();
            } else if (what == "analized") {
                form->ButtonCheckClick();
            } else if (what == "exported") {
                form->ButtonCheckClick();
                // "TXT-Transfer" once the target data window has shown its rows.
                QTimer::singleShot(200, form, [&] { form->form2()->ButtonExc1Click(); });
                form->ButtonSol1Click();
            } else {
                ready();
            }
        });
    };
    return arvelin::app::runTool(prompts, QString::fromStdString(argv[4]), argv[2],
                                 [&](arvelin::app::TForm1& f) { form = &f; });
}
