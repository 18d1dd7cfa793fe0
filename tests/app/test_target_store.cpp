#include "app/Unit1.h"
#include "app/Unit2.h"
#include "key_db.h"
#include "recording_prompts.h"
#include "tests/support/address_space.h"

#include <QEvent>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>

using arvelin::app::TForm1;
using arvelin::test::Keys;
using arvelin::test::RecordingPrompts;
using arvelin::test::TempDir;

namespace {

using Rows = std::vector<std::optional<std::string>>;

// Presses "Close" of the target data window as soon as it is shown, after
// `inspect` has looked at it.
class CloseWhenShown : public QObject {
public:
    CloseWhenShown(arvelin::app::TForm2* window, std::function<void()> inspect)
        : window_(window), inspect_(std::move(inspect)) {
        window->installEventFilter(this);
    }
    int shown = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show) {
            ++shown;
            QTimer::singleShot(0, window_, [this] {
                if (inspect_) inspect_();
                window_->ButtonCloseClick();
            });
        }
        return false;
    }

private:
    arvelin::app::TForm2* window_;
    std::function<void()> inspect_;
};

struct Checked {
    Checked(const Keys& first, const Keys& second) {
        dsn = arvelin::test::makeKeyDatabase(dir.path, first, second);
        db = dir.path / "keys.sqlite";
        form = std::make_unique<TForm1>(prompts, QString::fromStdString(dir.path.string() + "/"), dsn.string());
        form->FormShow();
        form->ButtonCheckClick();
        prompts.shown.clear();
    }
    // Answers the question with `yes`, closes the window when it opens.
    void target(bool yes, std::function<void()> inspect = {}) {
        CloseWhenShown closer(form->form2(), std::move(inspect));
        prompts.answers = {yes};
        form->ButtonSol1Click();
        windowShown = closer.shown;
    }
    Rows stored(const char* column = "VKONTO") {
        return arvelin::test::selectColumn(db, std::string("SELECT ") + column + " FROM DIFF_VKONTO ORDER BY ID");
    }
    bool tableExists() {
        return !arvelin::test::selectColumn(db, "SELECT name FROM sqlite_master WHERE name = 'DIFF_VKONTO'").empty();
    }
    TempDir dir;
    std::filesystem::path dsn, db;
    RecordingPrompts prompts;
    std::unique_ptr<TForm1> form;
    int windowShown = 0;
};

void expectAfterTarget(const TForm1& f) {
    EXPECT_TRUE(f.ButtonQuit->isEnabled());
    EXPECT_TRUE(f.ButtonCheck->isEnabled());
    EXPECT_TRUE(f.ButtonSol1->isEnabled());
    EXPECT_FALSE(f.ButtonDown1->isEnabled());
}

}  // namespace

TEST(Target, StoresTheKeysAndShowsTheirRows) {
    // " K0 " is trimmed in the lists, so the stored "K0" has no partner row.
    Checked c({"K1", "K3", "K3", "K3", " K0 ", "A", "B"}, {"A", "B", "C"});
    ASSERT_EQ(c.form->tool().DiffCount(), 5);
    std::size_t rowsShown = 0;
    bool visibleWhileShown = true;
    c.target(true, [&] {
        rowsShown = static_cast<std::size_t>(c.form->form2()->recordCount());
        visibleWhileShown = c.tableExists();
    });
    EXPECT_EQ(c.windowShown, 1);
    EXPECT_TRUE(c.prompts.shown.size() == 1 && c.prompts.shown[0].caption == "Show Target:" &&
                c.prompts.shown[0].text == "Do you want to show Target Data?");
    // K1 has one partner, K3 three (stored once: its rows were neighbours), K0 none.
    EXPECT_EQ(rowsShown, 5u);
    EXPECT_TRUE(visibleWhileShown) << "the keys are committed before the target query runs";
    EXPECT_EQ(c.stored(), (Rows{"K1", "K3", "K0"}));
    EXPECT_EQ(c.stored("ID"), (Rows{"1", "2", "3"}));
    expectAfterTarget(*c.form);

    // A second "Target" replaces the table; the numbering starts again.
    c.target(true);
    EXPECT_EQ(c.stored(), (Rows{"K1", "K3", "K0"}));
    EXPECT_EQ(c.stored("ID"), (Rows{"1", "2", "3"}));
}

TEST(Target, StoresKeysExactlyAndNonNeighbourRepeatsPerOccurrence) {
    const Keys awkward = {"000123", "a'b", "a\"b", "a,b", "(x)", "a;b", "Äpfel", "X", "Y", "X"};
    Checked c(awkward, {"zz", "yy"});
    c.target(true);
    EXPECT_EQ(c.stored(), (Rows{"000123", "a'b", "a\"b", "a,b", "(x)", "a;b", "Äpfel", "X", "Y", "X"}));
    EXPECT_TRUE(c.prompts.shown.size() == 1) << "no message besides the question";
}

TEST(Target, NoRunsNothing) {
    Checked c({"A", "B"}, {"C", "D"});
    c.target(false);
    EXPECT_FALSE(c.tableExists());
    EXPECT_EQ(c.windowShown, 0);
    expectAfterTarget(*c.form);
}

TEST(Target, WithoutDifferencesNoStatementAndNoWindow) {
    Checked c({"A", "B"}, {"A", "B"});
    ASSERT_EQ(c.form->tool().DiffCount(), 0);
    c.target(true);
    EXPECT_FALSE(c.tableExists());
    EXPECT_EQ(c.windowShown, 0);
    expectAfterTarget(*c.form);
}

TEST(Target, BeforeAnyRunClosesTheKeyQueriesAndALaterRunReopensThem) {
    // "Quit" answered No enables "Target" before any run: nothing to store.
    TempDir dir;
    const auto dsn = arvelin::test::makeKeyDatabase(dir.path, {"A"}, {"B"});
    RecordingPrompts prompts;
    TForm1 f(prompts, QString::fromStdString(dir.path.string() + "/"), dsn.string());
    f.FormShow();
    prompts.answers = {false, true};
    f.ButtonQuitClick();
    f.ButtonSol1Click();
    expectAfterTarget(f);
    // The key queries were closed with the session; a run opens them again.
    prompts.shown.clear();
    f.ButtonCheckClick();
    EXPECT_EQ(prompts.texts(), (std::vector<std::string>{"Data successfully analized!"}));
    EXPECT_EQ(f.tool().DiffCount(), 1);
}

TEST(Target, KeysThatCannotBeStoredLeaveTheEarlierTableAndTheWindowSaysWhatItShows) {
    // Each case readies the database (or another program's hold on it) after
    // the run and before "Target"; DIFF_VKONTO holds one earlier row then.
    const std::string kept = "DIFF_VKONTO keeps its earlier content.";
    const std::string lock = ": another session holds a lock on DIFF_VKONTO or its database. ";
    // The target query would wait for that lock once more: it is not run.
    const std::string notRead = " The target data were not read: the target query would have waited for the same lock.";
    struct Case {
        const char* name;
        std::function<std::unique_ptr<arvelin::test::HeldTransaction>(const std::filesystem::path&)> ready;
        std::string text;
        bool table;   // an earlier table (else a view of that name)
        const char* cause;   // part of the detail
        std::size_t rows;    // the window's: the earlier row, or none where the query did not run
    };
    auto holding = [](const char* sql) {
        return [sql](const std::filesystem::path& db) {
            return std::make_unique<arvelin::test::HeldTransaction>(db, sql);
        };
    };
    const std::vector<Case> cases = {
        {"a view in the way", [](const std::filesystem::path&) { return nullptr; },
         "The difference keys were not stored. " + kept + " The window shows that earlier content.", false,
         "DIFF_VKONTO", 1},
        {"another program writing", holding("BEGIN IMMEDIATE;"),
         "The difference keys were not stored" + lock + kept + notRead, true, "database is locked", 0},
        {"another program reading while the keys are committed", holding("BEGIN; SELECT count(*) FROM DIFF_VKONTO;"),
         "The database did not take the difference keys" + lock + kept + notRead, true, "database is locked", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Checked ch({"A", "B"}, {"C", "D"});
        arvelin::test::runSql(ch.db, c.table ? "CREATE TABLE DIFF_VKONTO (ID INTEGER, VKONTO TEXT);"
                                               "INSERT INTO DIFF_VKONTO VALUES (1, 'B');"
                                             : "CREATE VIEW DIFF_VKONTO AS SELECT 1 AS ID, 'B' AS VKONTO;");
        arvelin::test::makeDsn(ch.dir.path, ch.db, 200);
        auto other = c.ready(ch.db);
        std::size_t rowsShown = 0;
        ch.target(true, [&] { rowsShown = static_cast<std::size_t>(ch.form->form2()->recordCount()); });
        // One report, before the window.
        ASSERT_EQ(ch.prompts.shown.size(), 2u);
        EXPECT_EQ(ch.prompts.shown[1].text, c.text);
        EXPECT_NE(ch.prompts.shown[1].detail.find(c.cause), std::string::npos) << ch.prompts.shown[1].detail;
        EXPECT_EQ(ch.windowShown, 1);
        EXPECT_EQ(rowsShown, c.rows);
        expectAfterTarget(*ch.form);
        if (other) other->release();
        // The tool holds no lock while it idles, and "Quit" commits nothing
        // behind the user's back: the earlier row is what the table holds.
        arvelin::test::runSql(ch.db, "BEGIN IMMEDIATE; COMMIT;");
        ch.prompts.answers = {true};
        ch.form->ButtonQuitClick();
        EXPECT_EQ(ch.stored(), (Rows{"B"}));
        EXPECT_EQ(ch.prompts.shown.size(), 3u) << "nothing but the question to quit";
    }
}

TEST(Target, ADiskErrorWhileStoringIsReportedOnce) {
    // A folder where the rollback journal must go: the first change fails.
    Checked c({"A", "B"}, {"C", "D"});
    arvelin::test::runSql(c.db, "CREATE TABLE DIFF_VKONTO (ID INTEGER, VKONTO TEXT); INSERT INTO DIFF_VKONTO VALUES (1, 'B');");
    std::filesystem::create_directory(c.db.string() + "-journal");
    c.target(true);
    std::filesystem::remove(c.db.string() + "-journal");
    ASSERT_EQ(c.prompts.shown.size(), 2u) << c.prompts.shown.back().text;
    EXPECT_EQ(c.prompts.shown[1].text.rfind("The difference keys were not stored. DIFF_VKONTO keeps its earlier content.", 0), 0u)
        << c.prompts.shown[1].text;
    EXPECT_EQ(c.windowShown, 1);
    expectAfterTarget(*c.form);
    EXPECT_EQ(c.stored(), (Rows{"B"}));
}

TEST(Target, KeysStayStoredWhenTheTargetQueryFails) {
    Checked c({"A", "B"}, {"C", "D"});
    arvelin::test::runSql(c.db, "DROP VIEW EVERFKKVKPBUT000_GROUP_VKONTO; DROP TABLE EVERFKKVKPBUT000;");
    std::size_t rowsShown = 1;
    c.target(true, [&] { rowsShown = static_cast<std::size_t>(c.form->form2()->recordCount()); });
    ASSERT_EQ(c.prompts.shown.size(), 2u);
    EXPECT_EQ(c.prompts.shown[1].text,
              "The difference keys are stored in DIFF_VKONTO. The target data cannot be shown: the target query failed.");
    EXPECT_NE(c.prompts.shown[1].detail.find("EVERFKKVKPBUT000"), std::string::npos) << c.prompts.shown[1].detail;
    EXPECT_EQ(rowsShown, 0u);
    EXPECT_EQ(c.stored(), (Rows{"A", "B"}));
}

#if defined(__linux__)
// Under `ulimit -v`: "Target" in a child process whose address space may grow
// by at most `headroom`; what it said, whether the window opened and how
// many rows it showed; with `thenAgain`, the same for a "Target" after the
// limit is lifted.
std::string targetUnderLimit(Checked& c, std::size_t headroom, bool thenAgain) {
    return arvelin::test::inChildProcess([&] {
        if (!arvelin::test::limitAddressSpace(headroom)) return std::string("no limit");
        std::size_t rowsShown = 0;
        c.target(true, [&] { rowsShown = static_cast<std::size_t>(c.form->form2()->recordCount()); });
        std::string seen;
        for (std::size_t i = 1; i < c.prompts.shown.size(); ++i) seen += c.prompts.shown[i].text + "\n";
        seen += "window " + std::to_string(c.windowShown) + " with " + std::to_string(rowsShown) + " rows, ";
        seen += c.form->ButtonQuit->isEnabled() && c.form->ButtonCheck->isEnabled() && c.form->ButtonSol1->isEnabled()
                    ? "buttons back"
                    : "buttons not back";
        if (!thenAgain) return seen;
        // With the memory there, the next "Target" shows every row.
        arvelin::test::liftAddressSpaceLimit();
        c.prompts.shown.clear();
        c.target(true, [&] { rowsShown = static_cast<std::size_t>(c.form->form2()->recordCount()); });
        return seen + ", then " + std::to_string(c.prompts.shown.size() - 1) + " messages and " +
               std::to_string(rowsShown) + " rows";
    });
}

TEST(Target, KeysThatDoNotFitInMemoryAreNotStoredAndTheEarlierTableStays) {
    if (!arvelin::test::kAddressSpaceLimitWorks) GTEST_SKIP() << "the sanitizer ends the program instead";
    Checked c({"A", "B"}, {"C", "D"});
    // A key of 32 MiB comes third of four: storing it needs more memory than
    // is left, after two keys went into the new table. It stands in a table
    // of its own, which the target query does not read.
    arvelin::test::runSql(c.db, "CREATE TABLE MORE (VKONTO TEXT, ID INTEGER);"
                                "INSERT INTO MORE VALUES ('K' || hex(zeroblob(16777216)), 3), ('Z', 4);"
                                "DROP VIEW EVERFKKVKPBUT000_GROUP_VKONTO;"
                                "CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT VKONTO FROM (SELECT VKONTO, ID "
                                "FROM EVERFKKVKPBUT000 UNION ALL SELECT VKONTO, ID FROM MORE) ORDER BY ID;"
                                "CREATE TABLE DIFF_VKONTO (ID INTEGER, VKONTO TEXT); INSERT INTO DIFF_VKONTO VALUES (1, 'B');");
    c.form->ButtonCheckClick();
    ASSERT_EQ(c.form->tool().DiffCount(), 4);
    c.prompts.shown.clear();
    const std::string report = targetUnderLimit(c, std::size_t{16} << 20, false);
    EXPECT_EQ(report,
              "The difference keys do not fit in memory and were not stored. DIFF_VKONTO keeps its earlier content.\n"
              "window 1 with 1 rows, buttons back");
    EXPECT_EQ(c.stored(), (Rows{"B"}));
}

TEST(Target, RowsThatDoNotFitInMemoryAreDroppedWithHowManyWereRead) {
    if (!arvelin::test::kAddressSpaceLimitWorks) GTEST_SKIP() << "the sanitizer ends the program instead";
    Keys first;
    for (int i = 1; i <= 12000; ++i) first.push_back(std::to_string(100000 + i));
    Checked c(first, {"X", "Y"});
    // 12,000 target rows of more than 4,000 bytes each (48 MB).
    arvelin::test::runSql(c.db, "UPDATE EVERFKKVKPBUT000 SET NAME = hex(zeroblob(2000));");
    const std::string report = targetUnderLimit(c, std::size_t{24} << 20, true);
    EXPECT_TRUE(std::regex_match(report, std::regex("The difference keys are stored in DIFF_VKONTO\\. The target "
                                                    "data do not fit in memory: memory ran out after [0-9]+ rows had "
                                                    "been read\\. The rows were dropped\\.\n"
                                                    "window 1 with 0 rows, buttons back, then 0 messages and 12000 rows")))
        << report;
    EXPECT_EQ(c.stored().size(), 12000u);
}
#endif
