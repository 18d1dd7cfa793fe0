/*
 * Clicks the check button of a real main window over a small SQLite key database and compares what
 * comes out: the messages, the grid, the counts, the buttons and the run files. A Started builds
 * the database and its data source, runs the start-up through FormShow and drops the messages
 * shown so far, so the tests see those of the run alone. Start-up already opens the key queries; a
 * run reads them and closes the session, and a later click opens the database anew. Whether a test
 * changes the database before the first click or between two clicks therefore decides which data a
 * run sees.
 */
#include "app/Unit1.h"
#include "session_of.h"
#include "db/session.h"
#include "key_db.h"
#include "recording_prompts.h"
#include "tests/support/address_space.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

using arvelin::app::TForm1;
using arvelin::test::Keys;
using arvelin::test::RecordingPrompts;
using arvelin::test::TempDir;

namespace {

// A started main window over a key database, with its output folder.
struct Started {
    // The output folder has to be there before a run, or the run files could not be written, and
    // dsn has to be set before start() hands it to the window.
    Started(const Keys& first, const Keys& second, bool secondView = true, bool stepwise = true) {
        std::filesystem::create_directories(out);
        dsn = arvelin::test::makeKeyDatabase(dir.path, first, second, secondView, stepwise);
        start();
    }
    // Over a database someone else made, with its data source in dir.
    explicit Started(const std::function<void(const std::filesystem::path& db)>& make) {
        // `make` must leave a keys.sqlite with whatever views the case needs; the data source is
        // made afterwards with the default delivery of rows.
        std::filesystem::create_directories(out);
        make(dir.path / "keys.sqlite");
        dsn = arvelin::test::makeDsn(dir.path, dir.path / "keys.sqlite");
        start();
    }
    void start() {
        form = std::make_unique<TForm1>(prompts, QString::fromStdString(out.string() + "/"), dsn.string());
        // The clock moves one second per reading, 09:07:00, 09:07:01 and so on, and wraps after
        // ten readings so that the seconds keep two digits. Tests that compare exact times thus
        // depend on how often the window reads it. The lambda holds `this`, so a Started must not
        // move once it is started.
        form->setStampSource([this] { return "05.03.2024 09:07:0" + std::to_string(stamps++ % 10); });
        form->FormShow();
        prompts.shown.clear();
    }
    // Grid rows count from 1, with the row number as text in column 0 and the key in column 1. The
    // numbering is checked on the way, so a gap or a stale number fails whichever test reads the
    // keys. Each key is copied before the buffer `s` is used again.
    std::vector<std::string> gridKeys() {
        std::vector<std::string> keys;
        std::string s;
        for (std::size_t r = 1; r <= form->grid().differenceCount(); ++r) {
            EXPECT_EQ(form->grid().cell(r, 0, s), std::to_string(r));
            keys.emplace_back(form->grid().cell(r, 1, s));
        }
        return keys;
    }
    // The order of the members matters: `out` is computed from `dir`, and `form` comes after
    // `prompts` and `dir` so that it is destroyed while both still exist.
    TempDir dir;
    std::filesystem::path out = dir.path / "out";
    std::filesystem::path dsn;
    RecordingPrompts prompts;
    std::unique_ptr<TForm1> form;
    int stamps = 0;
};

// 70,000 bytes after `prefix`, `tail` last: longer than any piece the driver
// is asked for.
std::string longKey(char tail, const char* prefix = "") {
    // Two such keys with different tails differ in their last byte alone. A cut anywhere before it
    // would make longKey('b') equal to longKey('a', " ") once the blank is trimmed, and the
    // expected difference would vanish.
    std::string key = prefix;
    key.append(69999, 'K');
    key += tail;
    return key;
}

}  // namespace

// Keys match when they are equal after trimming, with case respected, and differences keep the
// order and the repeats of the first list. Each case gets a fresh database and window, once for
// each way of delivering rows.
TEST(Check, FindsEveryFirstListKeyTheSecondLacks) {
    struct Case {
        std::string name;
        Keys first, second;
        std::vector<std::string> diffs;
        std::string v1, v2;
        bool target;
    };
    // In "basic", A and C are missing from {B, D}, so both are listed and the counts are 3 and 2.
    // NULL and blank keys are not counted: {A, " ", NULL, Z} gives V1:2. `target` is true in the
    // cases where both counts reach two. In the last case the lists are sorted only as stored:
    // trimmed, the first reads 5, 1, 2, 3, 4, 6, so a comparison that relied on sorted input would
    // go wrong after trimming.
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
        {"keys of 70,000 bytes are never cut", {longKey('a'), longKey('b'), "A"}, {"A", longKey('a', " ")},
         {longKey('b')}, "V1:3", "V2:2", true},
        {"sorted lists with keys that trimming moves", {" 5", "1", "2", "3", "4\t", "6"}, {"\t3", "1", "4", "5 ", "6"},
         {"2"}, "V1:6", "V2:5", true},
    };
    // Both ways the driver can deliver rows: as they are read, or copied
    // whole when the query runs (a data source without StepAPI=1).
    for (bool stepwise : {true, false})
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (stepwise ? " (stepwise)" : " (copied whole)"));
        Started s(c.first, c.second, true, stepwise);
        s.form->ButtonCheckClick();
        // Comparing the whole list of messages also shows that no report about unwritten files
        // followed and no question was asked.
        EXPECT_EQ(s.prompts.texts(), (std::vector<std::string>{"Data successfully analized!"}));
        EXPECT_EQ(s.gridKeys(), c.diffs);
        EXPECT_EQ(s.form->tool().DiffCount(), static_cast<std::int64_t>(c.diffs.size()));
        // The model has 5000 rows without differences and one more for each difference, so "basic"
        // ends at 5002.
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
        EXPECT_FALSE(arvelin::test::sessionOf(*s.form).channel(arvelin::db::ChannelId::FirstKeys).connected());
        // 55 bytes are "Start: " (7), a stamp (19), "; Stop: " (8), a stamp (19) and the line end
        // (2).
        EXPECT_EQ(arvelin::test::readFile(s.out / "startstop.txt").size(), 55u);
        EXPECT_TRUE(std::filesystem::exists(s.out / "diff_vkonto1.txt"));
    }
}

// A query without rows ends the tool, unlike a list whose rows are all NULL, which counts as V1:0
// and completes the run in the test above. A second query that cannot be opened, or fails on its
// first row, is treated as empty too, but its cause appears in the detail.
TEST(Check, EmptyQueryEndsTheToolWithoutFiles) {
    struct Case {
        std::string name;
        // A function instead of a ready window, so that each database is built under its own case
        // name; the pointer keeps the Started at one address.
        std::function<std::unique_ptr<Started>()> start;
        std::string detail;   // part of the message's detail; "" for none
    };
    const std::vector<Case> cases = {
        {"first empty", [] { return std::make_unique<Started>(Keys{}, Keys{"A"}); }, ""},
        {"second empty", [] { return std::make_unique<Started>(Keys{"A"}, Keys{}); }, ""},
        {"second empty, copied whole", [] { return std::make_unique<Started>(Keys{"A"}, Keys{}, true, false); }, ""},
        // Start-up could not open the second query: it has no rows to read.
        {"second query missing", [] { return std::make_unique<Started>(Keys{"A"}, Keys{"A"}, false); },
         "no such table: ERDK_VAL_VKONT_GROUP_VKONT"},
        {"second query fails on its first row",
         [] {
             // The database is first made without the second view, which is then added with a
             // failing expression. The absolute value of the smallest 64-bit integer does not fit
             // in 64 bits, so SQLite reports an overflow when it computes the row, not when the
             // view is created.
             return std::make_unique<Started>([](const std::filesystem::path& db) {
                 arvelin::test::makeKeyDatabase(db.parent_path(), {"A"}, {"A"}, false);
                 arvelin::test::runSql(db, "CREATE VIEW ERDK_VAL_VKONT_GROUP_VKONT AS "
                                           "SELECT abs(-9223372036854775807 - 1) AS VKONT FROM ERDK_VAL;");
             });
         },
         "integer overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = c.start();
        s->form->ButtonCheckClick();
        // ASSERT rather than EXPECT, because the lines below read shown[0].
        ASSERT_EQ(s->prompts.texts(), (std::vector<std::string>{"One data table is empty!"}));
        if (c.detail.empty())
            EXPECT_EQ(s->prompts.shown[0].detail, "");
        else
            EXPECT_NE(s->prompts.shown[0].detail.find(c.detail), std::string::npos) << s->prompts.shown[0].detail;
        EXPECT_TRUE(s->form->endRequested());
        // The run stops before it shows counts or writes files, so the label is still empty and
        // neither run file exists.
        EXPECT_TRUE(s->form->LabelVS1->text().isEmpty());
        EXPECT_FALSE(std::filesystem::exists(s->out / "startstop.txt"));
        EXPECT_FALSE(std::filesystem::exists(s->out / "diff_vkonto1.txt"));
        EXPECT_FALSE(s->form->ButtonDown1->isEnabled());
        EXPECT_FALSE(s->form->ButtonSol1->isEnabled());
        EXPECT_FALSE(arvelin::test::sessionOf(*s->form).channel(arvelin::db::ChannelId::FirstKeys).connected());
    }
}

// The first run closed its session, so the second one opens the database again and finds the A
// added to the second list. Only C is left as a difference.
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
    // 5001 and not 5003: the second run starts from the 5000 rows of start-up instead of adding to
    // the 5002 of the first run.
    EXPECT_EQ(s.form->gridModel().rowCount(), 5001);
    const std::string file = arvelin::test::readFile(s.out / "diff_vkonto1.txt");
    // The first 25 bytes cover the row count line (6), the "2" line (3), the title line (11) and
    // the first difference (5).
    EXPECT_EQ(file.substr(0, 25), "5001\r\n2\r\nNR,VKONTO\r\n1,C\r\n");
}

// A good run comes first so that there is a result to keep. The first view is then replaced by one
// that cannot be read properly, and the second run must report this without touching the grid or
// the files.
TEST(Check, LoadFailureIsReportedAndTheWindowStaysUsable) {
    struct Case {
        const char* name;
        const char* view;   // the first query as it is before the second run
        const char* cause;  // part of the message or its detail
    };
    // The first view no longer has a VKONTO column. The second still delivers A for ID 1 and
    // overflows at ID 2; ORDER BY ID fixes that order, so with stepwise delivery the failure comes
    // after a key has already been read.
    const std::vector<Case> cases = {
        {"key column lost", "SELECT NAME FROM EVERFKKVKPBUT000", "VKONTO"},
        {"a later row fails while it is read",
         "SELECT CASE WHEN ID = 2 THEN abs(-9223372036854775807 - 1) ELSE VKONTO END AS VKONTO "
         "FROM EVERFKKVKPBUT000 ORDER BY ID",
         "integer overflow"},
    };
    for (bool stepwise : {true, false})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (stepwise ? " (stepwise)" : " (copied whole)"));
        Started s({"A", "B"}, {"A"}, true, stepwise);
        s.form->ButtonCheckClick();
        ASSERT_EQ(s.gridKeys(), (std::vector<std::string>{"B"}));
        // These are the first two readings of the clock. An added reading anywhere before them, or
        // between the two runs, would shift the times expected here and below.
        EXPECT_EQ(s.form->LabelStart->text(), "05.03.2024 09:07:00");
        EXPECT_EQ(s.form->LabelStop->text(), "05.03.2024 09:07:01");
        const std::string runTimes = arvelin::test::readFile(s.out / "startstop.txt");
        arvelin::test::runSql(s.dir.path / "keys.sqlite", std::string("DROP VIEW EVERFKKVKPBUT000_GROUP_VKONTO;"
                                                                      "CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS ") +
                                                              c.view + ";");
        s.prompts.shown.clear();
        s.form->ButtonCheckClick();
        ASSERT_EQ(s.prompts.shown.size(), 1u);
        // rfind with position 0 tests whether the text starts with this sentence.
        EXPECT_EQ(s.prompts.shown[0].text.rfind("The key lists could not be read: ", 0), 0u) << s.prompts.shown[0].text;
        // Text and detail are searched together, since the cause may stand in either.
        EXPECT_NE((s.prompts.shown[0].text + s.prompts.shown[0].detail).find(c.cause), std::string::npos)
            << s.prompts.shown[0].text << "\n" << s.prompts.shown[0].detail;
        EXPECT_FALSE(s.form->endRequested());
        EXPECT_TRUE(s.form->ButtonQuit->isEnabled());
        EXPECT_TRUE(s.form->ButtonCheck->isEnabled());
        EXPECT_FALSE(s.form->ButtonDown1->isEnabled());
        EXPECT_FALSE(s.form->LabelWait->isVisibleTo(s.form.get()));
        // The new start time stands (one reading of the clock for the label and
        // the run-times file), and no stop time under it.
        EXPECT_EQ(s.form->LabelStart->text(), "05.03.2024 09:07:03");
        EXPECT_EQ(s.form->LabelStop->text(), "");
        // The last result stays: grid rows and run files as they were.
        EXPECT_EQ(s.gridKeys(), (std::vector<std::string>{"B"}));
        EXPECT_EQ(s.form->gridModel().rowCount(), 5001);
        EXPECT_EQ(arvelin::test::readFile(s.out / "startstop.txt"), runTimes);
        EXPECT_FALSE(arvelin::test::sessionOf(*s.form).channel(arvelin::db::ChannelId::FirstKeys).connected());
    }
}

TEST(Check, ReadsTheDatabaseStartUpOpenedWhenItsFileIsReplacedMeanwhile) {
    for (bool stepwise : {true, false}) {
        SCOPED_TRACE(stepwise ? "stepwise" : "copied whole");
        Started s({"A", "B", "C"}, {"B"}, true, stepwise);
        // The new database is built in a folder inside the same temporary directory, since a
        // rename cannot cross file systems. Its own data source goes unused: the window keeps the
        // one that names keys.sqlite in `dir`.
        const auto other = s.dir.path / "other";
        std::filesystem::create_directories(other);
        arvelin::test::makeKeyDatabase(other, {"A", "B", "C"}, {"A"});
        // The rename gives the name to another file, while a connection that is already open goes
        // on reading the old one. The first run therefore compares with {B} and finds A and C; the
        // second compares with {A} and finds B and C.
        std::filesystem::rename(other / "keys.sqlite", s.dir.path / "keys.sqlite");
        // Both lists come from the file as it was when start-up opened them...
        s.form->ButtonCheckClick();
        EXPECT_EQ(s.prompts.texts(), (std::vector<std::string>{"Data successfully analized!"}));
        EXPECT_EQ(s.gridKeys(), (std::vector<std::string>{"A", "C"}));
        // ...and the next run opens the new one.
        s.prompts.shown.clear();
        s.form->ButtonCheckClick();
        EXPECT_EQ(s.prompts.texts(), (std::vector<std::string>{"Data successfully analized!"}));
        EXPECT_EQ(s.gridKeys(), (std::vector<std::string>{"B", "C"}));
    }
}

// Keys are compared and shown as display text, not as stored values. The REAL 1.5 becomes "1,5"
// with a decimal comma, which in turn makes the grid file put it in quotes; the date 2024-03-05
// becomes 05.03.2024.
TEST(Check, KeysOfOtherTypesAreTheirDisplayText) {
    struct Case {
        const char* type;
        const char* first;    // VALUES of the first list
        const char* second;   // VALUES of the second list
        std::vector<std::string> diffs;
        const char* gridLine;  // the first difference's line in the grid file
    };
    const std::vector<Case> cases = {
        {"REAL", "(1.5),(3.0),(2.25)", "(3),(2.25)", {"1,5"}, "1,\"1,5\"\r\n"},
        {"INTEGER", "(7),(42)", "(7)", {"42"}, "1,42\r\n"},
        {"DATE", "('2024-03-05'),('2024-12-31')", "('2024-12-31')", {"05.03.2024"}, "1,05.03.2024\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The tables can have any name and column type, because the tool reads through the two
        // views, which carry the names it expects.
        Started s([&](const std::filesystem::path& db) {
            arvelin::test::runSql(db, std::string("CREATE TABLE A (VKONTO ") + c.type + "); CREATE TABLE B (VKONT " +
                                          c.type + "); INSERT INTO A VALUES " + c.first + "; INSERT INTO B VALUES " +
                                          c.second +
                                          "; CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT VKONTO FROM A;"
                                          "CREATE VIEW ERDK_VAL_VKONT_GROUP_VKONT AS SELECT VKONT FROM B;");
        });
        s.form->ButtonCheckClick();
        EXPECT_EQ(s.prompts.texts(), (std::vector<std::string>{"Data successfully analized!"}));
        EXPECT_EQ(s.gridKeys(), c.diffs);
        const std::string file = arvelin::test::readFile(s.out / "diff_vkonto1.txt");
        // Including the title line in the search pins the difference to the row right below it.
        EXPECT_NE(file.find("\r\nNR,VKONTO\r\n" + std::string(c.gridLine)), std::string::npos) << file.substr(0, 60);
    }
}

TEST(Check, RunFilesThatCannotBeWrittenAreNamedWithTheirCausesAndNoOthers) {
    // A folder in the way of a file name makes that one write fail.
    struct Case {
        std::vector<std::string> blocked;
        std::string text;
    };
    const std::string replace = std::string("\nCannot replace \"");
    // The cause is taken from strerror, so the test does not depend on how the system words it.
    const std::string isDir = std::string("\": ") + std::strerror(EISDIR);
    for (const Case& c : std::vector<Case>{
             {{"diff_vkonto1.txt"}, "This result file of this run could not be written:"},
             {{"startstop.txt"}, "This result file of this run could not be written:"},
             {{"startstop.txt", "diff_vkonto1.txt"}, "These result files of this run could not be written:"}}) {
        SCOPED_TRACE(c.blocked.back() + " " + std::to_string(c.blocked.size()));
        Started s({"A", "B"}, {"A"});
        std::string expected = c.text;
        for (const auto& name : c.blocked) {
            // The folder is put there after start-up but before the run that tries to write.
            // Causes are expected in the order of `blocked`, which for two files is the run times
            // first and the grid second.
            std::filesystem::create_directory(s.out / name);
            expected += replace + (s.out / name).string() + isDir;
        }
        s.form->ButtonCheckClick();
        EXPECT_EQ(s.prompts.texts(), (std::vector<std::string>{"Data successfully analized!", expected}));
        // One blocked file must not keep the other from being written. The checks ask for regular
        // files because the blocking folder also exists under the name.
        const bool runTimesWritten = c.blocked.size() == 1 && c.blocked[0] == "diff_vkonto1.txt";
        EXPECT_EQ(std::filesystem::is_regular_file(s.out / "startstop.txt"), runTimesWritten);
        if (runTimesWritten) {
            EXPECT_EQ(arvelin::test::readFile(s.out / "startstop.txt").size(), 55u);
        }
        EXPECT_EQ(std::filesystem::is_regular_file(s.out / "diff_vkonto1.txt"), c.blocked.size() == 1 &&
                                                                                 c.blocked[0] == "startstop.txt");
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(s.out)) ++entries;
        // Two entries in each case, a file or a folder for each of the two names, so a leftover
        // temporary file would make three.
        EXPECT_EQ(entries, 2u) << "no temporary file stays";
    }
}

#if defined(__linux__)
// Under `ulimit -v` lists too large for the memory left end the run with a
// message saying so and how many keys were read, instead of ending the tool;
// the lists are dropped, the last result stays, and the window goes on.
TEST(Check, ListsThatDoNotFitInMemoryEndInAMessageAndTheWindowGoesOn) {
    if (!arvelin::test::kAddressSpaceLimitWorks) GTEST_SKIP() << "the sanitizer ends the program instead";
    Started s({"A", "B", "C"}, {"B"});
    s.form->ButtonCheckClick();
    ASSERT_EQ(s.gridKeys(), (std::vector<std::string>{"A", "C"}));
    // The first list grows by 12,000 keys of 4,006 bytes (48 MB).
    arvelin::test::runSql(s.dir.path / "keys.sqlite",
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000) "
                          "INSERT INTO EVERFKKVKPBUT000 SELECT printf('%06d', i) || hex(zeroblob(2000)), 'n', i + 3 "
                          "FROM n;");
    const std::string runTimes = arvelin::test::readFile(s.out / "startstop.txt");
    const std::string gridFile = arvelin::test::readFile(s.out / "diff_vkonto1.txt");
    // The limit is set in a child process so that it does not bind the tests that follow. What the
    // child sees comes back as one string, which is matched as a whole at the end.
    const std::string report = arvelin::test::inChildProcess([&] {
        TForm1& f = *s.form;
        s.prompts.shown.clear();
        // 24 MiB is about half of what the key text alone needs. If the limit cannot be set, the
        // report fails to match instead of passing untested.
        if (!arvelin::test::limitAddressSpace(std::size_t{24} << 20)) return std::string("no limit");
        f.ButtonCheckClick();
        std::string seen;
        for (const auto& shown : s.prompts.shown) seen += shown.text + "\n";
        for (std::size_t r = 1; r <= f.grid().differenceCount(); ++r) seen += std::string(f.grid().key(r)) + " ";
        seen += std::to_string(f.gridModel().rowCount()) + " rows\n";
        seen += f.tool().EverKeys().empty() && f.tool().ErdkKeys().empty() ? "lists dropped\n" : "lists kept\n";
        const bool filesKept = arvelin::test::readFile(s.out / "startstop.txt") == runTimes &&
                               arvelin::test::readFile(s.out / "diff_vkonto1.txt") == gridFile;
        seen += filesKept ? "files kept\n" : "files changed\n";
        // One digit per widget, 1 when it is enabled and visible. The expected 11000 means that
        // Quit and Check can be used, while Down, the target button and the wait label are off.
        for (const QWidget* w : {static_cast<QWidget*>(f.ButtonQuit), static_cast<QWidget*>(f.ButtonCheck),
                                 static_cast<QWidget*>(f.ButtonDown1), static_cast<QWidget*>(f.ButtonSol1),
                                 static_cast<QWidget*>(f.LabelWait)})
            seen += w->isEnabled() && w->isVisibleTo(&f) ? "1" : "0";
        seen += f.endRequested() ? " ending\n" : " going on\n";
        // With the memory there, the next run reads and lists it all.
        arvelin::test::liftAddressSpaceLimit();
        s.prompts.shown.clear();
        f.ButtonCheckClick();
        for (const auto& shown : s.prompts.shown) seen += shown.text + "\n";
        // The 12,000 added keys and the earlier A and C make 12,002 differences.
        return seen + std::to_string(f.tool().DiffCount()) + " differences";
    });
    // How many keys of the first list fit varies, so any number is accepted; the second list holds
    // only B. The 5002 rows are those of the run before the limit.
    EXPECT_TRUE(std::regex_match(
        report, std::regex("The key lists do not fit in memory: memory ran out after [0-9]+ keys of the first "
                           "list and 1 key of the second list had been read\\. The lists were dropped; the grid and "
                           "the result files are as they were\\.\n"
                           "A C 5002 rows\nlists dropped\nfiles kept\n11000 going on\n"
                           "Data successfully analized!\n12002 differences")))
        << report;
}
#endif
