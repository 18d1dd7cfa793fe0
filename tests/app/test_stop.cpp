// A wait on the database with a way out: while "Check" or "Target" waits for
// another session's lock, "Quit" (or closing the window) asks whether to stop
// the work; Yes stops it, leaves nothing of it behind and ends the tool.
#include "app/Unit1.h"
#include "session_of.h"
#include "db/session.h"
#include "app/Unit2.h"
#include "button_states.h"
#include "key_db.h"
#include "recording_prompts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using arvelin::app::TForm1;
using arvelin::test::ButtonStates;
using arvelin::test::RecordingPrompts;
using arvelin::test::states;
using arvelin::test::TempDir;

namespace {

const std::string kStopQuestion = "Work on the database is still running. Do you want to stop it and quit?";

// Counts the showings of a window.
class ShowCounter : public QObject {
public:
    explicit ShowCounter(QWidget* window) { window->installEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show) ++shown;
        return false;
    }
};

TEST(StopWork, AWaitOnTheDatabaseAsksAndStopsTheWorkOrGoesOn) {
    struct Case {
        const char* name;
        bool target;      // "Target" rather than "Check"
        bool byClosing;   // the window is closed rather than "Quit" clicked
        bool yes;
    };
    const std::vector<Case> cases = {
        {"Check, Quit, Yes", false, false, true},
        {"Check, closing the window, Yes", false, true, true},
        {"Target, Quit, Yes", true, false, true},
        {"Check, Quit, No", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto out = dir.path / "out";
        std::filesystem::create_directories(out);
        arvelin::test::makeKeyDatabase(dir.path, {"A", "B", "C"}, {"B", "D"});
        const auto db = dir.path / "keys.sqlite";
        // The SQLite driver cannot cancel a wait for a lock: the data
        // source's Timeout ends it (and the test's wait).
        const auto dsn = arvelin::test::makeDsn(dir.path, db, 2000);
        RecordingPrompts prompts;
        TForm1 form(prompts, QString::fromStdString(out.string() + "/"), dsn.string());
        form.FormShow();
        form.ButtonCheckClick();   // a first run; it ends with the session closed
        ASSERT_EQ(form.tool().DiffCount(), 2);
        std::filesystem::remove(out / "startstop.txt");
        std::filesystem::remove(out / "diff_vkonto1.txt");
        prompts.shown.clear();

        // Another program: a read waits for its exclusive lock, a write for
        // its write lock.
        arvelin::test::HeldTransaction lock(db, c.target ? "BEGIN IMMEDIATE;" : "BEGIN EXCLUSIVE;");
        prompts.answers = c.target ? std::deque<bool>{true, c.yes} : std::deque<bool>{c.yes};
        ShowCounter targetWindow(form.form2());
        std::optional<ButtonStates> whileWaiting;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!form.ButtonQuit->isEnabled()) return;   // not waiting on the database yet
            poll.stop();
            whileWaiting = states(form);
            if (c.byClosing)
                form.close();
            else
                form.ButtonQuit->click();
        });
        poll.start();
        if (c.target)
            form.ButtonSol1Click();
        else
            form.ButtonCheckClick();
        poll.stop();
        for (int i = 0; i < 100 && !form.endRequested(); ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }

        ASSERT_TRUE(whileWaiting.has_value());
        EXPECT_EQ(*whileWaiting, (ButtonStates{true, false, false, false}));
        ASSERT_FALSE(prompts.shown.empty());
        const auto& asked = prompts.shown[c.target ? 1 : 0];
        EXPECT_EQ(asked.kind, "question");
        EXPECT_EQ(asked.caption, "Quit:");
        EXPECT_EQ(asked.text, kStopQuestion);
        if (c.yes) {
            // Nothing more is shown, no run file is written, the tool ends.
            EXPECT_EQ(prompts.shown.size(), c.target ? 2u : 1u);
            EXPECT_TRUE(form.ending());
            EXPECT_TRUE(form.endRequested());
            EXPECT_EQ(states(form), (ButtonStates{false, false, false, false}));
            EXPECT_FALSE(std::filesystem::exists(out / "startstop.txt"));
            EXPECT_FALSE(std::filesystem::exists(out / "diff_vkonto1.txt"));
            EXPECT_EQ(targetWindow.shown, 0);
            for (auto n : {arvelin::db::ChannelId::FirstKeys, arvelin::db::ChannelId::SecondKeys,
                           arvelin::db::ChannelId::Target})
                EXPECT_FALSE(arvelin::test::sessionOf(form).channel(n).connected());
        } else {
            // The wait goes on until the lock's time runs out, and says so.
            EXPECT_EQ(prompts.texts(),
                      (std::vector<std::string>{kStopQuestion,
                                                "The key lists could not be read: Another session holds a lock on "
                                                "the tables of the query SELECT * FROM EVERFKKVKPBUT000_GROUP_VKONTO "
                                                "or on their database."}));
            EXPECT_FALSE(form.ending());
            EXPECT_FALSE(form.endRequested());
            EXPECT_TRUE(form.ButtonQuit->isEnabled());
            EXPECT_TRUE(form.ButtonCheck->isEnabled());
        }
        lock.release();
        if (c.target) {
            EXPECT_TRUE(arvelin::test::selectColumn(db, "SELECT name FROM sqlite_master WHERE name = 'DIFF_VKONTO'")
                            .empty());
        }
    }
}

}  // namespace
