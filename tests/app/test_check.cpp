#include "app/Unit1.h"
#include "key_db.h"
#include "recording_prompts.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

using arvelin::app::TForm1;
using arvelin::test::Keys;
using arvelin::test::RecordingPrompts;
using arvelin::test::TempDir;

namespace {

// A started main window over a key database, with its output folder.
struct Started {
    Started(const Keys& first, const Keys& second, bool secondView = true) {
        std::filesystem::create_directories(out);
        dsn = arvelin::test::makeKeyDatabase(dir.path, first, second, secondView);
        form = std::make_unique<TForm1>(prompts, QString::fromStdString(out.string() + "/"), dsn.string());
        form->setStampSource([this] { return "05.03.2024 09:07:0" + std::to_string(stamps++ % 10); });
        form->FormShow();
        prompts.shown.clear();
    }
    std::vector<std::string> gridKeys() {
        std::vector<std::string> keys;
        std::string s;
        for (std::size_t r = 1; r <= form->grid().differenceCount(); ++r) {
            EXPECT_EQ(form->grid().cell(r, 0, s), std::to_string(r));
            keys.emplace_back(form->grid().cell(r, 1, s));
        }
        return keys;
    }
    TempDir dir;
    std::filesystem::path out = dir.path / "out";
    std::filesystem::path dsn;
    RecordingPrompts prompts;
    std::unique_ptr<TForm1> form;
    int stamps = 0;
};

}  // namespace

TEST(Check, FindsEveryFirstListKeyTheSecondLacks) {
    struct Case {
        std::string name;
        Keys first, second;
        std::vector<std::string> diffs;
        std::string v1, v2;
        bool target;
    };
    const std::vector<Case> cases = {
        {"basic", {"A", "B", "C"}, {"B", "D"}, {"A", "C"}, "V1:3", "V2:2", true},
        {"blanks around a second-list key", {"A", "B"}, {" A ", "B\t"}, {}, "V1:2", "V2:2", true},
        {"case differs", {"a", "B"}, {"A", "B"}, {"a"}, "V1:2", "V2:2", true},
        {"all found", {"A", "B"}, {"B", "A"}, {}, "V1:2", "V2:2", true},
        {"repeated key listed twice", {"X", "A", "X"}, {"A", "B"}, {"X", "X"}, "V1:3", "V2:2", true},
        {"one key in the second list", {"A", "B"}, {"A"}, {"B"}, "V1:2", "V2:1", false},
        {"one key in the first list", {"A"}, {"B", "C"}, {"A"}, "V1:1", "V2:2", false},
        {"all keys of the first list NULL", {std::nullopt, std::nullopt}, {"A", "B"}, {}, "V1:0", "V2:2", false},
        {"empty keys are never differences", {"A", " ", std::nullopt, "Z"}, {"A", "B"}, {"Z"}, "V1:2", "V2:2", true},
        {"inner blank, quote, comma, umlaut", {"A B", "A\"B", "A,B", "Äx", "K"}, {"K", "L"},
         {"A B", "A\"B", "A,B", "Äx"}, "V1:5", "V2:2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Started s(c.first, c.second);
        s.form->ButtonCheckClick();
        EXPECT_EQ(s.prompts.texts(), (std::vector<std::string>{"Data successfully analized!"}));
        EXPECT_EQ(s.gridKeys(), c.diffs);
        EXPECT_EQ(s.form->DiffCount, static_cast<std::int64_t>(c.diffs.size()));
        EXPECT_EQ(s.form->gridModel().rowCount(), static_cast<int>(5000 + c.diffs.size()));
        EXPECT_EQ(s.form->LabelVS1->text().toStdString(), c.v1);
        EXPECT_EQ(s.form->LabelVS2->text().toStdString(), c.v2);
        EXPECT_TRUE(s.form->ButtonQuit->isEnabled());
        EXPECT_TRUE(s.form->ButtonCheck->isEnabled());
        EXPECT_TRUE(s.form->ButtonDown1->isEnabled());
        EXPECT_EQ(s.form->ButtonSol1->isEnabled(), c.target);
        EXPECT_FALSE(s.form->LabelWait->isVisibleTo(s.form.get()));
        EXPECT_FALSE(s.form->endRequested());
        // The run closed the session and wrote both run files.
        EXPECT_FALSE(s.form->session().channel(1).connected());
        EXPECT_EQ(arvelin::test::readFile(s.out / "startstop.txt").size(), 55u);
        EXPECT_TRUE(std::filesystem::exists(s.out / "diff_vkonto1.txt"));
    }
}

TEST(Check, EmptyQueryEndsTheToolWithoutFiles) {
    for (bool firstEmpty : {true, false}) {
        SCOPED_TRACE(firstEmpty ? "first empty" : "second empty");
        Started s(firstEmpty ? Keys{} : Keys{"A"}, firstEmpty ? Keys{"A"} : Keys{});
        s.form->ButtonCheckClick();
        EXPECT_EQ(s.prompts.texts(), (std::vector<std::string>{"One data table is empty!"}));
        EXPECT_TRUE(s.form->endRequested());
        EXPECT_TRUE(s.form->LabelVS1->text().isEmpty());
        EXPECT_FALSE(std::filesystem::exists(s.out / "startstop.txt"));
        EXPECT_FALSE(std::filesystem::exists(s.out / "diff_vkonto1.txt"));
        EXPECT_FALSE(s.form->ButtonDown1->isEnabled());
        EXPECT_FALSE(s.form->ButtonSol1->isEnabled());
    }
}

TEST(Check, SecondRunStartsAfreshFromTheStartUpGrid) {
    Started s({"A", "B", "C"}, {"B"});
    s.form->ButtonCheckClick();
    ASSERT_EQ(s.gridKeys(), (std::vector<std::string>{"A", "C"}));
    // The database changes between the runs; the second run sees the change.
    arvelin::test::runSql(s.dir.path / "keys.sqlite", "INSERT INTO ERDK_VAL VALUES ('A');");
    s.prompts.shown.clear();
    s.form->ButtonCheckClick();
    EXPECT_EQ(s.prompts.texts(), (std::vector<std::string>{"Data successfully analized!"}));
    EXPECT_FALSE(s.form->endRequested());
    EXPECT_EQ(s.gridKeys(), (std::vector<std::string>{"C"}));
    EXPECT_EQ(s.form->gridModel().rowCount(), 5001);
    const std::string file = arvelin::test::readFile(s.out / "diff_vkonto1.txt");
    EXPECT_EQ(file.substr(0, 25), "5001\r\n2\r\nNR,VKONTO\r\n1,C\r\n");
}

TEST(Check, LoadFailureIsReportedAndTheWindowStaysUsable) {
    Started s({"A", "B"}, {"A"});
    s.form->ButtonCheckClick();
    ASSERT_EQ(s.gridKeys(), (std::vector<std::string>{"B"}));
    EXPECT_EQ(s.form->LabelStart->text(), "05.03.2024 09:07:00");
    EXPECT_EQ(s.form->LabelStop->text(), "05.03.2024 09:07:02");
    const std::string runTimes = arvelin::test::readFile(s.out / "startstop.txt");
    // The first query loses its key column before the second run.
    arvelin::test::runSql(s.dir.path / "keys.sqlite",
                          "DROP VIEW EVERFKKVKPBUT000_GROUP_VKONTO;"
                          "CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT NAME FROM EVERFKKVKPBUT000;");
    s.prompts.shown.clear();
    s.form->ButtonCheckClick();
    ASSERT_EQ(s.prompts.shown.size(), 1u);
    EXPECT_NE(s.prompts.shown[0].text.find("VKONTO"), std::string::npos) << s.prompts.shown[0].text;
    EXPECT_FALSE(s.form->endRequested());
    EXPECT_TRUE(s.form->ButtonQuit->isEnabled());
    EXPECT_TRUE(s.form->ButtonCheck->isEnabled());
    EXPECT_FALSE(s.form->ButtonDown1->isEnabled());
    EXPECT_FALSE(s.form->LabelWait->isVisibleTo(s.form.get()));
    // The new start time stands, and no stop time under it.
    EXPECT_EQ(s.form->LabelStart->text(), "05.03.2024 09:07:04");
    EXPECT_EQ(s.form->LabelStop->text(), "");
    // The last result stays: grid rows and run files as they were.
    EXPECT_EQ(s.gridKeys(), (std::vector<std::string>{"B"}));
    EXPECT_EQ(s.form->gridModel().rowCount(), 5001);
    EXPECT_EQ(arvelin::test::readFile(s.out / "startstop.txt"), runTimes);
}

TEST(Check, RunFilesThatCannotBeWrittenAreNamedWithTheirCausesAndNoOthers) {
    // A folder in the way of a file name makes that one write fail.
    struct Case {
        std::vector<std::string> blocked;
        std::string text;
    };
    const std::string replace = std::string("\nCannot replace \"");
    const std::string isDir = std::string("\": ") + std::strerror(EISDIR);
    for (const Case& c : std::vector<Case>{
             {{"diff_vkonto1.txt"}, "This result file of this run could not be written:"},
             {{"startstop.txt"}, "This result file of this run could not be written:"},
             {{"startstop.txt", "diff_vkonto1.txt"}, "These result files of this run could not be written:"}}) {
        SCOPED_TRACE(c.blocked.back() + " " + std::to_string(c.blocked.size()));
        Started s({"A", "B"}, {"A"});
        std::string expected = c.text;
        for (const auto& name : c.blocked) {
            std::filesystem::create_directory(s.out / name);
            expected += replace + (s.out / name).string() + isDir;
        }
        s.form->ButtonCheckClick();
        EXPECT_EQ(s.prompts.texts(), (std::vector<std::string>{"Data successfully analized!", expected}));
        const bool runTimesWritten = c.blocked.size() == 1 && c.blocked[0] == "diff_vkonto1.txt";
        EXPECT_EQ(std::filesystem::is_regular_file(s.out / "startstop.txt"), runTimesWritten);
        if (runTimesWritten) {
            EXPECT_EQ(arvelin::test::readFile(s.out / "startstop.txt").size(), 55u);
        }
        EXPECT_EQ(std::filesystem::is_regular_file(s.out / "diff_vkonto1.txt"), c.blocked.size() == 1 &&
                                                                                 c.blocked[0] == "startstop.txt");
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(s.out)) ++entries;
        EXPECT_EQ(entries, 2u) << "no temporary file stays";
    }
}
