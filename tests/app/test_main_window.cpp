/*
 * Drives TForm1 without a user: RecordingPrompts takes the place of the message boxes, keeps what
 * was shown and supplies the answers. The layout test looks at a window just constructed; the
 * others give it a data source path in a temporary folder and call FormShow, which connects, opens
 * the key queries and reports the outcome. Results are read from the recorded messages, the
 * enabled states of the four buttons, endRequested and the session's channels.
 */
#include "app/Unit1.h"
#include "session_of.h"
#include "db/session.h"
#include "button_states.h"
#include "db/text_formats.h"
#include "db/value_text.h"
#include "key_db.h"
#include "recording_prompts.h"
#include "window_layout.h"

#include <QFrame>
#include <QLabel>
#include <QTableView>
#include <QPushButton>
#include <gtest/gtest.h>

#include <ctime>

using arvelin::app::TForm1;
using arvelin::test::expectFixedDialog;
using arvelin::test::expectPlaced;
using arvelin::test::expectWaitLabel;
using arvelin::test::ButtonStates;
using arvelin::test::RecordingPrompts;
using arvelin::test::states;
using arvelin::test::tabOrder;

namespace {

// The first of the two messages of a successful start. It is compared whole, so a change of
// wording in the window must be made here too.
const std::string kSuccess =
    "Database Access was successful! After OK, please, wait a moment, the program will show a reaction. "
    "Have a look to /out/ after processing...";

}  // namespace

// FormShow is not called, so size, positions and the empty grid of 5000 by 2 must be there after
// construction alone, with a data source path that leads nowhere.
TEST(MainWindow, LayoutAndCaptions) {
    RecordingPrompts prompts;
    TForm1 f(prompts, "/out/", "/nonexistent/Quelmara.dsn");
    EXPECT_EQ(f.windowTitle(), "MS Access - Arvelin");
    expectFixedDialog(f, QSize(289, 406));
    expectPlaced({{f.ButtonQuit, {205, 376, 75, 25}, "Quit"},
                  {f.ButtonCheck, {8, 88, 75, 25}, "Check"},
                  {f.ButtonDown1, {152, 376, 40, 25}, "Down"},
                  {f.ButtonSol1, {240, 16, 40, 25}, "Target"},
                  {f.StringGrid1, {88, 88, 192, 272}, {}},
                  {f.Panel1, {-8, 368, 396, 2}, {}}});
    EXPECT_EQ(f.Label1->text(), "Diff EVER_FKKVPK_BUT000  to  ERDK");
    // QRect::right() is left + width - 1, the last pixel column inside. In a window 289 wide the
    // label may reach column 288 at most.
    EXPECT_LE(f.Label1->geometry().right(), f.width() - 1) << "the title above the grid ends inside the window";
    // The wait label keeps its designed size; its caption fits into it and
    // so ends before "Down".
    expectWaitLabel(*f.LabelWait, {8, 376});
    EXPECT_EQ(tabOrder(f.ButtonQuit), (std::vector<QWidget*>{f.ButtonQuit, f.StringGrid1, f.ButtonCheck, f.ButtonDown1,
                                               f.ButtonSol1}));
    EXPECT_EQ(f.gridModel().rowCount(), 5000);
    EXPECT_EQ(f.gridModel().columnCount(), 2);
}

TEST(MainWindow, StartWithWorkingDatabase) {
    arvelin::test::TempDir dir;
    const auto dsn = arvelin::test::makeKeyDatabase(dir.path, {"A", "B"}, {"B"});
    RecordingPrompts prompts;
    TForm1 f(prompts, "/out/", dsn.string());
    std::vector<ButtonStates> whileMessage;
    // Runs while a message is open, so entry n of whileMessage holds the button states during
    // message n: 0 for the success text, 1 for "Data were initialized!".
    prompts.onMessage = [&](const std::string&) { whileMessage.push_back(states(f)); };
    f.FormShow();

    EXPECT_EQ(prompts.texts(), (std::vector<std::string>{kSuccess, "Data were initialized!"}));
    // Nothing is usable before "Data were initialized!" has been closed.
    EXPECT_EQ(whileMessage[0], (ButtonStates{false, false, false, false}));
    EXPECT_EQ(whileMessage[1], (ButtonStates{true, true, false, false}));
    EXPECT_EQ(states(f), (ButtonStates{true, true, false, false}));
    EXPECT_TRUE(f.tool().DBok());
    EXPECT_FALSE(f.endRequested());
    EXPECT_FALSE(f.LabelWait->isVisibleTo(&f));
    for (QLabel* l : {f.LabelStart, f.LabelStop, f.LabelVS1, f.LabelVS2}) EXPECT_EQ(l->text(), "");
    std::string s;
    // Row 0 carries the headings; row 1 is still empty because no comparison has run yet.
    EXPECT_EQ(f.grid().cell(0, 0, s), "NR");
    EXPECT_EQ(f.grid().cell(0, 1, s), "VKONTO");
    EXPECT_EQ(f.grid().cell(1, 1, s), "");
    // Both key queries are open for the run.
    EXPECT_TRUE(arvelin::test::sessionOf(f).channel(arvelin::db::ChannelId::FirstKeys).isOpen());
    EXPECT_TRUE(arvelin::test::sessionOf(f).channel(arvelin::db::ChannelId::SecondKeys).isOpen());
    EXPECT_EQ(f.tool().EverCount(), 1);
    EXPECT_EQ(f.tool().DiffCount(), 0);
    // From now on dates, times and numbers read German style.
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 124 and 2 mean March 2024 and the
    // expected text has 03.
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 30;
    t.tm_sec = 9;
    EXPECT_EQ(arvelin::db::formatDate(t) + " " + arvelin::db::formatTime(t), "05.03.2024 14:30:09");
    EXPECT_EQ(arvelin::db::doubleText(2.75), "2,75");
}

// A missing second view does not fail the start, unlike a missing first one: messages and button
// states are those of a working start, and what differs is that the SecondKeys channel stays
// closed.
TEST(MainWindow, StartWithoutSecondQueryStillCompletes) {
    arvelin::test::TempDir dir;
    const auto dsn = arvelin::test::makeKeyDatabase(dir.path, {"A"}, {"A"}, /*withSecondView=*/false);
    RecordingPrompts prompts;
    TForm1 f(prompts, "/out/", dsn.string());
    f.FormShow();
    EXPECT_EQ(prompts.texts(), (std::vector<std::string>{kSuccess, "Data were initialized!"}));
    EXPECT_EQ(states(f), (ButtonStates{true, true, false, false}));
    EXPECT_FALSE(arvelin::test::sessionOf(f).channel(arvelin::db::ChannelId::SecondKeys).isOpen());
}

TEST(MainWindow, StartFailuresEndTheTool) {
    arvelin::test::TempDir dir;
    // make prepares the data source and returns its path; it runs in the loop, just before the
    // window starts. The message text is the same for all cases, so inDetail, a piece of the
    // detail, ties the failure to its intended cause.
    struct Case { std::string name; std::function<std::filesystem::path()> make; std::string inDetail; };
    const std::vector<Case> cases = {
        {"missing DSN", [&] { return dir.path / "none" / "Quelmara.dsn"; }, "Quelmara.dsn"},
        {"missing database file",
         [&] {
             // The data source file exists but gone.sqlite does not: the start must fail rather
             // than go on with a newly created empty database.
             std::filesystem::create_directories(dir.path / "nodb");
             return arvelin::test::makeDsn(dir.path / "nodb", dir.path / "nodb" / "gone.sqlite");
         },
         "HY000"},
        {"no first query",
         [&] {
             std::filesystem::create_directories(dir.path / "noq");
             arvelin::test::runSql(dir.path / "noq" / "db.sqlite", "CREATE TABLE T (X TEXT);");
             return arvelin::test::makeDsn(dir.path / "noq", dir.path / "noq" / "db.sqlite");
         },
         "EVERFKKVKPBUT000_GROUP_VKONTO"},
        // It prepares, but fails as soon as it runs.
        {"first query fails when run",
         [&] {
             std::filesystem::create_directories(dir.path / "fails");
             // -9223372036854775807 - 1 is the smallest 64-bit integer. Its absolute value is one
             // more than the largest, so SQLite's abs() raises "integer overflow".
             arvelin::test::runSql(dir.path / "fails" / "db.sqlite",
                                   "CREATE TABLE T (X TEXT); INSERT INTO T VALUES ('1');"
                                   "CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS "
                                   "SELECT abs(-9223372036854775807 - 1) AS VKONTO FROM T;");
             return arvelin::test::makeDsn(dir.path / "fails", dir.path / "fails" / "db.sqlite");
         },
         "integer overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPrompts prompts;
        TForm1 f(prompts, "/out/", c.make().string());
        f.FormShow();
        // Stops the test unless exactly one message came, so shown[0] exists below.
        ASSERT_EQ(prompts.texts(), (std::vector<std::string>{"Database Access was not successful!"}));
        EXPECT_NE(prompts.shown[0].detail.find(c.inDetail), std::string::npos) << prompts.shown[0].detail;
        EXPECT_TRUE(f.endRequested());
        EXPECT_FALSE(f.tool().DBok());
        EXPECT_EQ(states(f), (ButtonStates{false, false, false, false}));
    }
    // The driver manager leaves no empty data source file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "none" / "Quelmara.dsn"));
}

TEST(MainWindow, QuitAsksAndEndsOnlyOnYes) {
    arvelin::test::TempDir dir;
    const auto dsn = arvelin::test::makeKeyDatabase(dir.path, {"A"}, {"A"});
    for (bool yes : {false, true}) {
        RecordingPrompts prompts;
        TForm1 f(prompts, "/out/", dsn.string());
        f.FormShow();
        // Drops the two start messages so that shown[0] is the question.
        prompts.shown.clear();
        prompts.answers = {yes};
        f.ButtonQuitClick();
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].kind, "question");
        EXPECT_EQ(prompts.shown[0].caption, "Quit:");
        EXPECT_EQ(prompts.shown[0].text, "Do you want to quit?");
        EXPECT_EQ(f.endRequested(), yes);
        // Whatever the answer, all four buttons end enabled.
        EXPECT_EQ(states(f), (ButtonStates{true, true, true, true}));
        // Yes closes the first key query; No leaves it open, as FormShow left it.
        EXPECT_EQ(arvelin::test::sessionOf(f).channel(arvelin::db::ChannelId::FirstKeys).isOpen(), !yes);
    }
}
