/*
 * Checks the files byte for byte: the run times and grid copy that a run writes, and the grid file
 * that the Down button writes before it ends the tool. A Window builds the database and starts the
 * form with a fixed clock, but leaves the output folder to the test. A test that names a folder
 * which does not exist thereby makes the writing fail, and then looks at what the user is told and
 * which buttons still work.
 */
#include "app/Unit1.h"
#include "session_of.h"
#include "db/session.h"
#include "key_db.h"
#include "recording_prompts.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using arvelin::app::TForm1;
using arvelin::test::RecordingPrompts;
using arvelin::test::TempDir;

namespace {

// The expected text for the given differences. Three of them give "5003", then the rows "1,11",
// "2,12" and "3,13", then 4999 empty rows; with the title row that makes 5003. Keys are put in as
// they are, so one with a comma, which the tool would quote, does not fit here.
std::string gridFile(const std::vector<std::string>& diffs) {
    std::string f = std::to_string(5000 + diffs.size()) + "\r\n2\r\nNR,VKONTO\r\n";
    for (std::size_t i = 0; i < diffs.size(); ++i) f += std::to_string(i + 1) + "," + diffs[i] + "\r\n";
    for (int i = 0; i < 4999; ++i) f += ",\r\n";
    return f;
}

struct Window {
    // Of the first list only 5 is in the second, so a run finds 11, 12 and 13. `out` is not
    // created here.
    explicit Window(const std::filesystem::path& out) {
        dsn = arvelin::test::makeKeyDatabase(dir.path, {"11", "5", "12", "13"}, {"5", "6"});
        form = std::make_unique<TForm1>(prompts, QString::fromStdString(out.string() + "/"), dsn.string());
        form->setStampSource([] { return std::string("05.03.2024 09:07:02"); });
        form->FormShow();
        prompts.shown.clear();
    }
    TempDir dir;
    std::filesystem::path dsn;
    RecordingPrompts prompts;
    std::unique_ptr<TForm1> form;
};

}  // namespace

TEST(RunFiles, RunWritesRunTimesAndGridCopyByteForByte) {
    TempDir out;
    Window w(out.path);
    w.form->ButtonCheckClick();
    // Both times are equal because the clock stands still.
    EXPECT_EQ(arvelin::test::readFile(out.path / "startstop.txt"), "Start: 05.03.2024 09:07:02; Stop: 05.03.2024 09:07:02\r\n");
    EXPECT_EQ(arvelin::test::readFile(out.path / "diff_vkonto1.txt"), gridFile({"11", "12", "13"}));
}

TEST(RunFiles, UnwrittenRunFilesAreReportedAndDownStaysUsable) {
    TempDir out;
    Window w(out.path / "missing");
    w.form->ButtonCheckClick();
    ASSERT_EQ(w.prompts.shown.size(), 2u);
    EXPECT_EQ(w.prompts.shown[0].text, "Data successfully analized!");
    EXPECT_NE(w.prompts.shown[1].text.find("could not be written"), std::string::npos);
    EXPECT_NE(w.prompts.shown[1].text.find("startstop.txt"), std::string::npos);
    EXPECT_NE(w.prompts.shown[1].text.find("diff_vkonto1.txt"), std::string::npos);
    // The result in memory survives the failed writing, so Down can still be tried.
    EXPECT_EQ(w.form->tool().DiffCount(), 3);
    EXPECT_TRUE(w.form->ButtonDown1->isEnabled());
}

TEST(Down, WritesTheGridAndEndsTheTool) {
    TempDir out;
    Window w(out.path);
    // "Down" before any run, after declining to quit.
    w.prompts.answers = {false};
    w.form->ButtonQuitClick();
    w.prompts.shown.clear();
    // The temporary stream closes at the end of this statement, before Down writes. The new file
    // has about 15,000 bytes, so any rest of the old content would show in the comparison.
    std::ofstream(out.path / "diff_vkonto.txt") << std::string(300000, 'x');  // longer than the new file
    w.form->ButtonDown1Click();
    EXPECT_EQ(w.prompts.texts(), (std::vector<std::string>{"Data-Download successful. Have a look to " +
                                                           out.path.string() + "/  ."}));
    // Without a run the grid has no differences: a count of 5000 and 4999 empty rows.
    EXPECT_EQ(arvelin::test::readFile(out.path / "diff_vkonto.txt"), gridFile({}));
    EXPECT_TRUE(w.form->endRequested());
    EXPECT_FALSE(arvelin::test::sessionOf(*w.form).channel(arvelin::db::ChannelId::FirstKeys).connected());
}

TEST(Down, FailureKeepsTheToolRunning) {
    TempDir out;
    Window w(out.path / "missing");
    w.form->ButtonCheckClick();
    w.prompts.shown.clear();
    w.form->ButtonDown1Click();
    ASSERT_EQ(w.prompts.shown.size(), 1u);
    EXPECT_EQ(w.prompts.shown[0].text, "Data-Download not successful.");
    EXPECT_FALSE(w.prompts.shown[0].detail.empty());
    EXPECT_FALSE(w.form->endRequested());
    EXPECT_TRUE(w.form->ButtonQuit->isEnabled());
    EXPECT_TRUE(w.form->ButtonCheck->isEnabled());
    // Unlike unwritten run files, a failed Down switches its own button off and clears both times,
    // so a new check has to come first.
    EXPECT_FALSE(w.form->ButtonDown1->isEnabled());
    EXPECT_FALSE(w.form->ButtonSol1->isEnabled());
    EXPECT_TRUE(w.form->LabelStart->text().isEmpty());
    EXPECT_TRUE(w.form->LabelStop->text().isEmpty());
    EXPECT_FALSE(std::filesystem::exists(out.path / "missing"));
}
