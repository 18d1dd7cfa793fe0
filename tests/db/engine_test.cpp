// One body of cases run on every engine the tool supports: a SQLite file and
// the throwaway PostgreSQL and MariaDB servers of the test run. Each case gets
// a fresh database; what it checks it reads back through a connection of its
// own, so it sees what the engine committed.
#include "compare/difference_run.h"
#include "db/diff_table.h"
#include "db/engine.h"
#include "db/key_queries.h"
#include "db/key_reader.h"
#include "db/result_table.h"
#include "db/session.h"
#include "db/text_formats.h"
#include "tests/support/engines.h"
#include "workflow/difference_run.h"
#include "workflow/grid_source.h"
#include "workflow/key_loading.h"
#include "files/grid_text_file.h"
#include "workflow/progress.h"
#include "workflow/result_grid.h"
#include "workflow/target.h"
#include "workflow/target_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace arvelin;
using arvelin::test::EngineDb;
using arvelin::test::EngineKind;
using arvelin::test::Row;
using arvelin::test::TableLock;

namespace {

struct EngineTest : ::testing::TestWithParam<EngineKind> {
    std::unique_ptr<EngineDb> db;

    void SetUp() override {
        if (const std::string why = test::skipReason(GetParam()); !why.empty()) GTEST_SKIP() << why;
        db = std::make_unique<EngineDb>(GetParam());
    }

    bool on(EngineKind kind) const { return GetParam() == kind; }

    // The two key queries as tables, filled in this order.
    void keyTables(const Row& first, const Row& second) const {
        db->run("CREATE TABLE EVERFKKVKPBUT000_GROUP_VKONTO (VKONTO VARCHAR(5000))");
        db->run("CREATE TABLE ERDK_VAL_VKONT_GROUP_VKONT (VKONT VARCHAR(5000))");
        auto rows = [](const Row& keys) {
            std::vector<Row> out;
            for (const auto& k : keys) out.push_back({k});
            return out;
        };
        db->runEach("INSERT INTO EVERFKKVKPBUT000_GROUP_VKONTO (VKONTO) VALUES (?)", rows(first));
        db->runEach("INSERT INTO ERDK_VAL_VKONT_GROUP_VKONT (VKONT) VALUES (?)", rows(second));
    }

    db::StoreOutcome store(db::Session& session, const std::vector<std::string>& keys) const {
        return db::storeDifferenceKeys(session, keys.size(),
                                       [&](std::size_t row) -> std::string_view { return keys.at(row - 1); });
    }
    db::StoreOutcome storeAndClose(const std::vector<std::string>& keys) const {
        db::Session session(db->dsn().string());
        db::StoreOutcome out = store(session, keys);
        EXPECT_TRUE(session.CloseSession()) << session.lastError()->detail();
        return out;
    }

    std::vector<Row> diffTable() const { return db->select("SELECT ID, VKONTO FROM DIFF_VKONTO ORDER BY ID"); }

    // The data source, on SQLite with the driver's wait for a lock set to
    // `sqliteLockWaitMs` (the servers' waits are the session's to set).
    std::string dsnWaitingForLocks(int sqliteLockWaitMs) const {
        if (!on(EngineKind::SQLite)) return db->dsn().string();
        return db->writeDsn("wait.dsn", {{"Timeout", std::to_string(sqliteLockWaitMs)}}).string();
    }
};

// Rows "ID, key" numbered from 1.
std::vector<Row> numbered(const std::vector<std::string>& keys) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < keys.size(); ++i) rows.push_back({std::to_string(i + 1), keys[i]});
    return rows;
}

// "K" and the number.
std::string numberedKey(int n) { return std::to_string(n).insert(0, 1, 'K'); }

// A 4,000-byte key: "L", 3,998 times "x", "Z".
std::string fourThousandBytes() {
    std::string key(4000, 'x');
    key.front() = 'L';
    key.back() = 'Z';
    return key;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool mentions(const std::string& text, const std::string& part) { return lower(text).find(lower(part)) != std::string::npos; }

std::vector<std::string> slots(const compare::KeyList& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.size(); ++i) out.emplace_back(list.at(i));
    return out;
}

TEST_P(EngineTest, DBexistsTellsWhetherTheFirstKeyQueryRuns) {
    keyTables({"000000000001", "000000000003"}, {"000000000002"});
    {
        // The check leaves the first query open on its first row, and the
        // keys are read from there: none is lost or read twice.
        db::Session session(db->dsn().string());
        EXPECT_TRUE(session.DBexists()) << session.lastError()->detail();
        db::Channel& first = session.channel(arvelin::db::ChannelId::FirstKeys);
        ASSERT_TRUE(first.hasRows());
        EXPECT_EQ(first.sql(), db::kFirstQuery);
        const db::Statement* checked = &first.statement();
        workflow::KeyChannels channels;
        workflow::openKeyQueries(session, channels);
        ASSERT_TRUE(first.hasRows());
        EXPECT_EQ(&first.statement(), checked) << "start-up ran the first query again";
        EXPECT_TRUE(session.channel(arvelin::db::ChannelId::SecondKeys).hasRows());
        compare::KeyList keys;
        workflow::LoadKeys(first, db::kFirstColumn, keys);
        std::vector<std::string> read = slots(keys);
        std::sort(read.begin(), read.end());
        EXPECT_EQ(read, (std::vector<std::string>{"000000000001", "000000000003"}));
    }

    db->run("DROP TABLE ERDK_VAL_VKONT_GROUP_VKONT");
    {
        // Only the first query is checked at start; the second fails when it is opened, naming itself.
        db::Session session(db->dsn().string());
        EXPECT_TRUE(session.DBexists()) << session.lastError()->detail();
        try {
            session.OpenChannel(arvelin::db::ChannelId::SecondKeys, db::kSecondQuery);
            ADD_FAILURE() << "the missing second query opened";
        } catch (const db::OdbcError& e) {
            EXPECT_TRUE(mentions(e.detail(), "ERDK_VAL_VKONT_GROUP_VKONT")) << e.detail();
        }
    }

    db->run("DROP TABLE EVERFKKVKPBUT000_GROUP_VKONTO");
    {
        db::Session session(db->dsn().string());
        EXPECT_FALSE(session.DBexists());
        ASSERT_TRUE(session.lastError());
        EXPECT_TRUE(mentions(session.lastError()->detail(), "EVERFKKVKPBUT000_GROUP_VKONTO"))
            << session.lastError()->detail();
        EXPECT_FALSE(session.channel(arvelin::db::ChannelId::FirstKeys).connected());
    }
}

TEST_P(EngineTest, AWrongPasswordIsReportedWithoutThePassword) {
    if (on(EngineKind::SQLite)) GTEST_SKIP() << "SQLite files have no password";
    keyTables({"000000000001"}, {});
    const std::string wrong = "Wr0ng" + db->password().substr(0, 8);
    db::Session session(db->writeDsn("wrong.dsn", {{"Password", wrong}}).string());
    EXPECT_FALSE(session.DBexists());
    ASSERT_TRUE(session.lastError());
    const std::string detail = session.lastError()->detail();
    EXPECT_TRUE(mentions(detail, on(EngineKind::PostgreSQL) ? "password authentication failed" : "Access denied"))
        << detail;
    EXPECT_EQ(detail.find(wrong), std::string::npos) << detail;
    EXPECT_EQ(detail.find(db->password()), std::string::npos) << detail;
}

TEST_P(EngineTest, LoadsAwkwardKeysExactlyAndFindsTheDifference) {
    const std::string longKey = fourThousandBytes();   // past the first buffer
    const Row first = {"  K-1\t", "\x01\x02K-2\r\n", "abc-1", "ABC-1", "AbC-1", "A B", "O\"Q", "a,b", "c;d",
                       "it's", "(e)", "Grüße-東京", std::nullopt, "   ", longKey, " " + longKey + "Y ", "000123",
                       "K-1"};
    const Row second = {"abc-1", " A B ", "Grüße-東京", longKey, "000123", std::nullopt, "it's"};
    keyTables(first, second);

    db::Session session(db->dsn().string());
    compare::KeyList firstList, secondList, differences;
    workflow::Progress progress;
    workflow::loadBothLists(session, firstList, secondList, progress.firstKeysRead, progress.secondKeysRead);
    compare::findDifferences(firstList, secondList, differences, progress.comparing);
    EXPECT_TRUE(session.CloseSession());

    // Codes 0 to 32 at both ends go, nothing else changes; NULL and blank
    // keys hold an empty slot and never count as missing.
    EXPECT_EQ(slots(firstList),
              (std::vector<std::string>{"K-1", "K-2", "abc-1", "ABC-1", "AbC-1", "A B", "O\"Q", "a,b", "c;d", "it's",
                                        "(e)", "Grüße-東京", "", "", longKey, longKey + "Y", "000123", "K-1"}));
    EXPECT_EQ(slots(secondList),
              (std::vector<std::string>{"abc-1", "A B", "Grüße-東京", longKey, "000123", "", "it's"}));
    // The case variants and the longer key among them.
    EXPECT_EQ(slots(differences), (std::vector<std::string>{"K-1", "K-2", "ABC-1", "AbC-1", "O\"Q", "a,b", "c;d",
                                                             "(e)", longKey + "Y", "K-1"}));
}

TEST_P(EngineTest, KeysLongerThanTheirSlotInALaterBlockAreReadWhole) {
    // Blocks hold up to 127 characters a key: one that just fits, one just
    // over, one far over, past the first blocks of either list. Where the
    // driver cannot read a key again from its block, the list is read again
    // from its start: nothing may be lost, cut, doubled or left from the
    // first reading.
    struct LongKey {
        std::size_t length;
        int row;
    };
    const auto listOf = [](int count, const std::vector<LongKey>& longKeys) {
        std::vector<std::string> keys;
        for (int n = 1; n <= count; ++n) keys.push_back(numberedKey(n));
        for (const LongKey& k : longKeys) {
            std::string key(k.length, 'x');
            key.front() = 'L';
            key.back() = 'Z';
            keys.at(static_cast<std::size_t>(k.row - 1)) = key;
        }
        return keys;
    };
    const std::vector<std::string> first = listOf(3000, {{127, 1200}, {128, 2500}, {4000, 2999}});
    const std::vector<std::string> second = listOf(2500, {{4000, 1800}});
    const auto rows = [](const std::vector<std::string>& keys) { return Row(keys.begin(), keys.end()); };
    keyTables(rows(first), rows(second));

    db::Session session(db->dsn().string());
    ASSERT_TRUE(session.DBexists()) << session.lastError()->detail();
    workflow::KeyChannels channels;
    workflow::openKeyQueries(session, channels);
    compare::KeyList firstList, secondList, differences;
    workflow::Progress progress;
    workflow::loadBothLists(session, firstList, secondList, progress.firstKeysRead, progress.secondKeysRead);
    compare::findDifferences(firstList, secondList, differences, progress.comparing);
    EXPECT_TRUE(session.CloseSession());

    EXPECT_EQ(slots(firstList), first);
    EXPECT_EQ(slots(secondList), second);
    EXPECT_EQ(progress.firstKeysRead.load(), 3000);
    EXPECT_EQ(progress.secondKeysRead.load(), 2500);
    // The 4,000-character keys are alike in both lists.
    const std::set<std::string> inSecond(second.begin(), second.end());
    std::vector<std::string> missing;
    for (const std::string& key : first)
        if (!inSecond.count(key)) missing.push_back(key);
    EXPECT_EQ(slots(differences), missing);
}

// Runs the steps on the database with `beside` on a thread of its own, as
// the window lets the user stop them.
struct HostWithStopper : workflow::Host {
    std::function<void()> beside;
    void runLong(const std::function<void()>& work) override { work(); }
    void runOnDatabase(const std::function<void()>& work) override {
        std::thread other(beside);
        work();
        other.join();
    }
};

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A figure of this process's memory from /proc/self/status, in KB.
long statusKb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// How far the process's resident memory rises above where it stands while
// `work` runs, in KB: the high-water mark is reset first.
long residentGrowthKb(const std::function<void()>& work) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKb("VmRSS");
    work();
    return statusKb("VmHWM") - before;
}
#endif

// The driver's version as a number: "03.01.0017" is 30117.
int driverVersion(db::Connection& connection) {
    char text[32] = {0};
    SQLSMALLINT length = 0;
    SQLGetInfo(connection.handle(), SQL_DRIVER_VER, text, sizeof text, &length);
    int major = 0, minor = 0, release = 0;
    std::sscanf(text, "%d.%d.%d", &major, &minor, &release);
    return major * 10000 + minor * 100 + release;
}

// The MariaDB driver streams a result with NO_CACHE=1 from 3.1.17 on; before,
// it stores every result whole when the query runs.
constexpr int kFirstStreamingMariaDbDriver = 30117;

TEST_P(EngineTest, TheKeyChannelsHoldABoundedNumberOfRowsWhateverTheDataSourceSays) {
#if defined(_WIN32)
    GTEST_SKIP() << "the process's memory figures are read from Linux's /proc";
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory aside, so the process grows with every row";
#else
    // 400,000 keys "K1" .. "K400000", made by the engine itself. A driver
    // that copies a whole result holds 30 to 50 bytes a key, 12 MB or more.
    constexpr int kKeys = 400000;
    const std::string n = std::to_string(kKeys);
    if (on(EngineKind::SQLite))
        db->run("CREATE TABLE EVERFKKVKPBUT000_GROUP_VKONTO AS WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL "
                "SELECT n + 1 FROM g WHERE n < " + n + ") SELECT 'K' || n AS VKONTO FROM g");
    if (on(EngineKind::PostgreSQL))
        db->run("CREATE TABLE EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT 'K' || g AS VKONTO FROM generate_series(1, " +
                n + ") g");
    if (on(EngineKind::MariaDB))
        db->run("CREATE TABLE EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT CONCAT('K', seq) AS VKONTO FROM seq_1_to_" + n);
    std::size_t expectedBytes = 0;
    for (int k = 1; k <= kKeys; ++k) expectedBytes += numberedKey(k).size();

    // The data source asks each driver to copy whole results.
    db::Session session(
        db->writeDsn("copying.dsn", {{"StepAPI", "0"}, {"UseDeclareFetch", "0"}, {"Fetch", "100"},
                                     {"FORWARDONLY", "0"}, {"NO_CACHE", "0"}})
            .string());
    constexpr long kBoundKb = 4 * 1024;
    session.connect(arvelin::db::ChannelId::FirstKeys);
    if (on(EngineKind::MariaDB) &&
        driverVersion(session.channel(arvelin::db::ChannelId::FirstKeys).connection()) < kFirstStreamingMariaDbDriver)
        GTEST_SKIP() << "the MariaDB driver before 3.1.17 stores every result whole before the first row";
    // The check opens the first query as the keys are read, and reads its
    // first row only.
    bool exists = false;
    const long checkKb = residentGrowthKb([&] { exists = session.DBexists(); });
    ASSERT_TRUE(exists) << session.lastError()->detail();
    EXPECT_LT(checkKb, kBoundKb) << "the start-up check read more than its first row";
    std::size_t rows = 0, bytes = 0;
    const long readKb = residentGrowthKb([&] {
        session.OpenChannel(arvelin::db::ChannelId::FirstKeys, db::kFirstQuery);
        db::KeyReader reader(session.channel(arvelin::db::ChannelId::FirstKeys).statement(), 1);
        std::string key;
        while (reader.next()) {
            key.clear();
            reader.append(key);
            ++rows;
            bytes += key.size();
        }
    });
    EXPECT_EQ(rows, static_cast<std::size_t>(kKeys));
    EXPECT_EQ(bytes, expectedBytes);
    EXPECT_LT(readKb, kBoundKb) << "the driver held more than a bounded number of rows";
    EXPECT_TRUE(session.CloseSession());
#endif
}

TEST_P(EngineTest, AKeyQueryFailingOnALaterRowEndsTheRunWithItsCause) {
    // Row 25,000 of 30,000 fails when the engine computes it: far past the
    // first row the start-up open reads, and past the first blocks.
    if (on(EngineKind::SQLite))
        db->run("CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL "
                "SELECT n + 1 FROM g WHERE n < 30000) SELECT CASE WHEN n < 25000 THEN 'K' || n "
                "ELSE json('no json ' || n) END AS VKONTO FROM g");
    if (on(EngineKind::PostgreSQL))
        db->run("CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT CASE WHEN g < 25000 THEN 'K' || g "
                "ELSE (g / (g - g))::text END AS VKONTO FROM generate_series(1, 30000) g");
    if (on(EngineKind::MariaDB))
        db->run("CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT IF(g.seq < 25000, CONCAT('K', g.seq), "
                "(SELECT s.seq FROM seq_1_to_2 s WHERE g.seq >= 25000)) AS VKONTO FROM seq_1_to_30000 g");
    db->run("CREATE TABLE ERDK_VAL_VKONT_GROUP_VKONT (VKONT VARCHAR(20))");
    db->run("INSERT INTO ERDK_VAL_VKONT_GROUP_VKONT (VKONT) VALUES ('K1')");
    const char* cause = on(EngineKind::SQLite)       ? "malformed JSON"
                        : on(EngineKind::PostgreSQL) ? "division by zero"
                                                     : "more than 1 row";

    db::Session session(db->dsn().string());
    session.connect(arvelin::db::ChannelId::FirstKeys);
    const bool storesWhole =
        on(EngineKind::MariaDB) &&
        driverVersion(session.channel(arvelin::db::ChannelId::FirstKeys).connection()) < kFirstStreamingMariaDbDriver;
    workflow::KeyChannels channels;
    workflow::openKeyQueries(session, channels);
    compare::KeyList first, second;
    workflow::Progress progress;
    workflow::DirectHost host;
    const workflow::RunOutcome outcome = workflow::runDifference(session, channels, first, second, progress, host);
    EXPECT_TRUE(mentions(outcome.detail, cause)) << outcome.detail;
    if (storesWhole) {
        // The driver computes the whole result when start-up opens the
        // query, so start-up already meets the failure.
        EXPECT_TRUE(mentions(channels.failures[0], cause)) << channels.failures[0];
    } else {
        EXPECT_EQ(outcome.end, workflow::RunOutcome::End::ReadFailed);
        EXPECT_EQ(outcome.failure, "Reading the query SELECT * FROM EVERFKKVKPBUT000_GROUP_VKONTO failed.");
    }
    EXPECT_NE(outcome.end, workflow::RunOutcome::End::Done);
    EXPECT_TRUE(outcome.differences.empty());
    EXPECT_TRUE(first.empty());
    EXPECT_FALSE(session.channel(arvelin::db::ChannelId::FirstKeys).connected());
}

TEST_P(EngineTest, TextBeyondAsciiIsExactInTheListsTheTableTheTargetRowsAndTheFiles) {
    // Written out as UTF-8 bytes, so that no expectation passes through the
    // code under test: äöüß, €, 中 (CJK), 😀 (beyond U+FFFF: a surrogate pair
    // in UTF-16).
    const std::string umlauts = "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", euro = "\xE2\x82\xAC", cjk = "\xE4\xB8\xAD",
                      emoji = "\xF0\x9F\x98\x80";
    const std::string k1 = "K-" + umlauts, k2 = "K-" + euro + cjk, k3 = "K-" + emoji,
                      both = "M" + umlauts + euro + cjk + emoji;
    keyTables({k1, k2, both, k3, "K-1"}, {both, "K-1", "K-" + umlauts.substr(0, 4)});

    db::Session session(db->dsn().string());
    compare::KeyList firstList, secondList, differences;
    workflow::Progress progress;
    workflow::loadBothLists(session, firstList, secondList, progress.firstKeysRead, progress.secondKeysRead);
    compare::findDifferences(firstList, secondList, differences, progress.comparing);
    EXPECT_TRUE(session.CloseSession());
    EXPECT_EQ(slots(firstList), (std::vector<std::string>{k1, k2, both, k3, "K-1"}));
    EXPECT_EQ(slots(differences), (std::vector<std::string>{k1, k2, k3}));

    // DIFF_VKONTO as the database holds it, read through a connection of
    // the test's own.
    const db::StoreOutcome out = storeAndClose(slots(differences));
    ASSERT_FALSE(out.failure) << out.failure->detail();
    EXPECT_EQ(diffTable(), numbered({k1, k2, k3}));

    // Target rows: a column named beyond ASCII (unquoted and in lower case,
    // which every engine keeps as written), names and addresses as values.
    db->run("CREATE TABLE EVERFKKVKPBUT000 (VKONTO VARCHAR(100), stra\xC3\x9F" "e VARCHAR(100))");
    const std::string street = "M\xC3\xBCllerstra\xC3\x9F" "e 5, " + euro + " " + cjk + emoji;
    db->runEach("INSERT INTO EVERFKKVKPBUT000 VALUES (?, ?)", {{k1, street}, {k3, emoji}});
    db::Session target(db->dsn().string());
    target.connect(db::ChannelId::Target);
    target.OpenChannel(db::ChannelId::Target, db::targetQuery(target.channel(db::ChannelId::Target).connection()));
    const db::ResultTable table = db::ResultTable::fetch(target.channel(db::ChannelId::Target).statement());
    target.CloseSession();
    ASSERT_EQ(table.columnCount(), 4u);
    EXPECT_EQ(table.columnName(1), "stra\xC3\x9F" "e");
    std::set<std::vector<std::string>> rows;
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        std::vector<std::string> row;
        for (std::size_t c = 1; c < table.columnCount(); ++c) row.emplace_back(table.text(r, c));
        rows.insert(row);
    }
    EXPECT_EQ(rows, (std::set<std::vector<std::string>>{{street, "1", k1}, {"", "2", k2}, {emoji, "3", k3}}));

    // The files as the tool writes them. On Windows they start with the UTF-8
    // mark, since they hold text beyond ASCII.
#ifdef _WIN32
    const std::string mark = "\xEF\xBB\xBF";
#else
    const std::string mark;
#endif
    workflow::ResultGrid grid;
    grid.setTitle(0, "NR");
    grid.setTitle(1, "VKONTO");
    grid.takeDifferences(std::move(differences));
    const auto gridFile = db->folder() / "diff_vkonto1.txt";
    files::SaveStringGridToFile(workflow::ResultGridSource(grid), test::odbcPath(gridFile));
    std::string expectedGrid = mark + "5003\r\n2\r\nNR,VKONTO\r\n1," + k1 + "\r\n2," + k2 + "\r\n3," + k3 + "\r\n";
    for (int i = 0; i < 5000 - 1; ++i) expectedGrid += ",\r\n";
    EXPECT_EQ(test::readFile(gridFile), expectedGrid);

    const auto targetFile = db->folder() / "targetdata1.txt";
    workflow::writeTargetData(&table, {0, 1}, test::odbcPath(targetFile));
    const std::string written = test::readFile(targetFile);
    // PostgreSQL keeps unquoted names in lower case.
    const std::string title = mark + (on(EngineKind::PostgreSQL) ? "vkonto" : "VKONTO") + ";stra\xC3\x9F" "e;\r\n";
    ASSERT_EQ(written.compare(0, title.size(), title), 0) << written;
    EXPECT_NE(written.find("\r\n" + k1 + ";" + street + ";\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\r\n" + k3 + ";" + emoji + ";\r\n"), std::string::npos) << written;
}

TEST_P(EngineTest, AMessageOfTheDatabaseBeyondAsciiArrivesReadable) {
    // A table named with an umlaut (in lower case: PostgreSQL folds the
    // ASCII letters of unquoted names) that does not exist: every engine
    // names it in its message.
    const std::string missing = "m\xC3\xBCller_fehlt";
    db::Session session(db->dsn().string());
    session.connect(db::ChannelId::Target);
    try {
        db::Statement st(session.channel(db::ChannelId::Target).connection());
        st.execDirect("SELECT * FROM " + missing);
        FAIL() << "a missing table was found";
    } catch (const db::OdbcError& e) {
        ASSERT_FALSE(e.diagnostics().empty());
        EXPECT_NE(e.diagnostics().front().message.find(missing), std::string::npos) << e.detail();
        EXPECT_NE(e.context().find(missing), std::string::npos) << e.context();
    }
}

TEST_P(EngineTest, StoresEachRunOfKeysNumberedFromOne) {
    // Another database of the same server with a DIFF_VKONTO of its own is
    // neither taken for this one nor touched.
    EngineDb other(GetParam());
    other.run("CREATE TABLE DIFF_VKONTO (OTHER INTEGER)");
    // A key too long for some engines' index: the index is left out, the key stored.
    const std::string longKey = fourThousandBytes();
    const std::vector<std::string> keys = {"B", "B", "A", "B", "it's", "a,b", "(e)", "Grüße-東京", "AbC-1", "abc-1",
                                           longKey};
    const db::StoreOutcome out = storeAndClose(keys);
    EXPECT_FALSE(out.failure) << out.failure->detail();
    EXPECT_EQ(out.stored, 10u);
    EXPECT_EQ(diffTable(), numbered({"B", "A", "B", "it's", "a,b", "(e)", "Grüße-東京", "AbC-1", "abc-1", longKey}));
    EXPECT_TRUE(other.select("SELECT OTHER FROM DIFF_VKONTO").empty());

    // A second store replaces the table and numbers from 1 again; more keys
    // than one parameter array holds go through the engine's bulk path.
    std::vector<std::string> many;
    for (int i = 0; i < 4500; ++i) many.push_back(numberedKey(100000 + i));
    const db::StoreOutcome again = storeAndClose(many);
    EXPECT_FALSE(again.failure) << again.failure->detail();
    EXPECT_EQ(again.stored, many.size());
    const auto rows = diffTable();
    const auto expected = numbered(many);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], expected[i]) << i;
}

TEST_P(EngineTest, TablesLeftByAnInterruptedStoreDoNotStopTheNext) {
    db->run("CREATE TABLE DIFF_VKONTO_NEW (ID INTEGER, VKONTO VARCHAR(10))");
    db->run("CREATE TABLE DIFF_VKONTO_OLD (JUNK INTEGER)");
    ASSERT_FALSE(storeAndClose({"OLD"}).failure);
    ASSERT_FALSE(storeAndClose({"N1", "N2"}).failure);
    EXPECT_EQ(diffTable(), numbered({"N1", "N2"}));
    if (on(EngineKind::MariaDB)) {
        // Its store goes through these two names; nothing of them is left.
        EXPECT_THROW(db->select("SELECT * FROM DIFF_VKONTO_NEW"), db::OdbcError);
        EXPECT_THROW(db->select("SELECT * FROM DIFF_VKONTO_OLD"), db::OdbcError);
    }
}

TEST_P(EngineTest, TheBulkPathNumbersTheRowsWithoutGaps) {
    // What storing relies on: the engine's parameter arrays are taken, and
    // the counter runs on from one array to the next.
    db::Session session(db->dsn().string());
    db::Transaction work(session, arvelin::db::ChannelId::Target);
    db::Connection& connection = work.connection();
    const db::Engine& engine = db::engineOf(connection);
    EXPECT_EQ(engine.name, test::engineName(GetParam()));
    session.OpenChannel(arvelin::db::ChannelId::Target, std::string(engine.createDiffTable));
    std::vector<std::string> keys;
    {
        // Gone before the session drops its connection.
        db::Statement insert(connection);
        insert.prepare(db::kInsertDiffKey);
        db::TextParameterBatch batch(insert, engine.rowsPerArray, engine.parameterArrays);
        EXPECT_EQ(batch.usesArrays(), engine.parameterArrays);
        for (std::size_t i = 0; i < 2 * engine.rowsPerArray + 5; ++i) {
            keys.push_back(numberedKey(100000 + static_cast<int>(i)));
            batch.add(keys.back());
        }
        batch.flush();
        EXPECT_EQ(batch.stored(), keys.size());
    }
    work.commit();
    ASSERT_TRUE(session.CloseSession());
    EXPECT_EQ(diffTable(), numbered(keys));
}

TEST_P(EngineTest, ClosingTheSessionCommitsNothingThatNoTransactionCommitted) {
    // A half-done write: statements on the target channel that no
    // Transaction committed, as work cut short between two of them leaves
    // them. Closing the session must not make them last.
    db->run("CREATE TABLE KEPT (K VARCHAR(20))");
    struct Case {
        const char* name;
        bool committedBefore;   // a Transaction committed other work on the channel first
        std::vector<Row> kept;
    };
    const std::vector<Case> cases = {
        {"after work a transaction committed", true, {{"before"}, {"committed"}}},
        {"with no transaction at all", false, {{"before"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db->run("DELETE FROM KEPT");
        db->run("INSERT INTO KEPT (K) VALUES ('before')");
        db::Session session(db->dsn().string());
        std::optional<db::Transaction> work;
        if (c.committedBefore) {
            work.emplace(session, db::ChannelId::Target);
            session.OpenChannel(db::ChannelId::Target, "INSERT INTO KEPT (K) VALUES ('committed')");
            work->commit();
        } else {
            session.connect(db::ChannelId::Target);
        }
        session.OpenChannel(db::ChannelId::Target, "INSERT INTO KEPT (K) VALUES ('half-done')");
        session.OpenChannel(db::ChannelId::Target, "DELETE FROM KEPT WHERE K = 'before'");

        EXPECT_TRUE(session.CloseSession()) << session.lastError()->detail();
        EXPECT_FALSE(session.channel(db::ChannelId::Target).connected());
        EXPECT_EQ(db->select("SELECT K FROM KEPT ORDER BY K"), c.kept);
    }
}

TEST_P(EngineTest, AConnectionLostBeforeTheCloseIsReportedAndNothingOfItsWorkLasts) {
    if (on(EngineKind::SQLite)) GTEST_SKIP() << "a SQLite file has no server that could end the connection";
    db->run("CREATE TABLE KEPT (K VARCHAR(20))");
    db::Session session(db->dsn().string());
    session.connect(db::ChannelId::Target);
    session.OpenChannel(db::ChannelId::Target, "INSERT INTO KEPT (K) VALUES ('half-done')");
    const bool postgres = on(EngineKind::PostgreSQL);
    session.OpenChannel(db::ChannelId::Target, postgres ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()");
    const std::string number(db::ResultTable::fetch(session.channel(db::ChannelId::Target).statement()).text(0, 0));
    session.closeChannel(db::ChannelId::Target);
    // The server ends the connection, as when it restarts; waited for until
    // the server no longer lists it.
    if (postgres)
        db->select("SELECT pg_terminate_backend(" + number + ")");
    else
        db->run("KILL " + number);
    const std::string listed = postgres ? "SELECT count(*) FROM pg_stat_activity WHERE pid = " + number
                                        : "SELECT count(*) FROM information_schema.PROCESSLIST WHERE ID = " + number;
    for (int i = 0; i < 200 && db->select(listed) != std::vector<Row>{{"0"}}; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    EXPECT_FALSE(session.CloseSession());
    ASSERT_TRUE(session.lastError().has_value());
    EXPECT_FALSE(session.channel(db::ChannelId::Target).connected());
    EXPECT_TRUE(session.CloseSession());
    EXPECT_TRUE(db->select("SELECT K FROM KEPT").empty());
}

TEST_P(EngineTest, AKeyTheEngineRejectsLeavesTheOthersStored) {
    // Not UTF-8: the server engines refuse it, SQLite keeps the bytes. On
    // Windows, where text goes to the driver as UTF-16, the tool refuses it
    // itself, on every engine: it would arrive with U+FFFD in its place.
    const std::string invalid = "K\xff\xfe";
#ifdef _WIN32
    const bool keptAsBytes = false;
#else
    const bool keptAsBytes = on(EngineKind::SQLite);
#endif
    // Enough keys for several multi-row statements on every engine, the
    // refused one in the middle of one of them.
    std::vector<std::string> keys;
    for (int i = 0; i < 2600; ++i) keys.push_back(numberedKey(10000 + i));
    const std::size_t at = 1510;
    keys.insert(keys.begin() + at, invalid);
    const db::StoreOutcome out = storeAndClose(keys);
    EXPECT_FALSE(out.failure) << out.failure->detail();
    if (keptAsBytes) {
        EXPECT_EQ(out.stored, keys.size());
        EXPECT_EQ(diffTable(), numbered(keys));
        return;
    }
    EXPECT_EQ(out.stored, keys.size() - 1);
    EXPECT_EQ(out.rejected, 1u);
    const db::StoreReport report = db::describe(out);
    EXPECT_EQ(report.text, "1 of 2601 difference keys were not stored in DIFF_VKONTO.");
    EXPECT_NE(report.detail.find(invalid), std::string::npos) << report.detail;
    std::vector<std::string> stored = keys;
    stored.erase(stored.begin() + at);
    EXPECT_EQ(diffTable(), numbered(stored));
}

TEST_P(EngineTest, AKeyHoldingANulCharacterIsStoredWholeOrRefusedNeverCut) {
    // MariaDB holds such a key whole. PostgreSQL's text cannot hold it, and
    // the SQLite driver takes text up to its first NUL: both would keep what
    // stands before the NUL without a word.
    const std::string withNul("K\0x", 3);
    const std::vector<std::string> keys = {"K-1", withNul, "K-2"};
    const db::StoreOutcome out = storeAndClose(keys);
    EXPECT_FALSE(out.failure) << out.failure->detail();
    const auto rows = diffTable();
    if (on(EngineKind::MariaDB)) {
        EXPECT_EQ(out.rejected, 0u);
        EXPECT_EQ(rows, numbered(keys));
        return;
    }
    EXPECT_EQ(out.rejected, 1u);
    EXPECT_EQ(out.stored, 2u);
    EXPECT_EQ(db::describe(out).text, "1 of 3 difference keys were not stored in DIFF_VKONTO.");
    EXPECT_EQ(rows, numbered({"K-1", "K-2"}));
}

TEST_P(EngineTest, ALockHeldElsewhereStopsStoringAndTheEarlierTableStays) {
    if (on(EngineKind::SQLite)) GTEST_SKIP() << "SQLite waits for a file lock by its own busy timeout";
    ASSERT_FALSE(storeAndClose({"OLD"}).failure);
    // Another session reads DIFF_VKONTO inside a transaction it keeps open.
    db->run("BEGIN");
    ASSERT_EQ(db->select("SELECT ID, VKONTO FROM DIFF_VKONTO ORDER BY ID"), numbered({"OLD"}));
    db::Session session(db->dsn().string());
    session.setTimeouts(db::Session::kLoginTimeout, 2);
    const db::StoreOutcome out = store(session, {"N1", "N2"});
    EXPECT_TRUE(out.failure);
    EXPECT_EQ(db::describe(out).text, "The difference keys were not stored: another session holds a lock on "
                                      "DIFF_VKONTO or its database. DIFF_VKONTO keeps its earlier content.")
        << (out.failure ? out.failure->detail() : "");
    EXPECT_TRUE(session.CloseSession());
    db->run("COMMIT");
    EXPECT_EQ(diffTable(), numbered({"OLD"}));
}

TEST_P(EngineTest, TheEarlierTableStaysWhenTheDatabaseUndoesTheStoredKeys) {
    // Set to roll back the whole transaction on any error, the PostgreSQL
    // driver undoes the new table along with the keys stored before a
    // rejected one, and brings the earlier table back.
    if (!on(EngineKind::PostgreSQL)) GTEST_SKIP() << "only the PostgreSQL driver has this setting";
    ASSERT_FALSE(storeAndClose({"OLD"}).failure);
#ifndef _WIN32
    // A key that is not UTF-8, which the server refuses. (On Windows the
    // tool refuses it itself before the driver sees it, and the server then
    // has nothing to undo.)
    db::Session session(db->writeDsn("undo.dsn", {{"Protocol", "7.4-1"}}).string());
    const db::StoreOutcome out = store(session, {"K1", "K\xff", "K2"});
    EXPECT_TRUE(out.failure);
    EXPECT_EQ(out.stored, 0u);
    EXPECT_EQ(db::describe(out).text, "The difference keys were not stored. DIFF_VKONTO keeps its earlier content.");
    session.CloseSession();
    EXPECT_EQ(diffTable(), numbered({"OLD"}));
#endif

    // The same when the index fails (a key too long for it, one that does
    // not compress) and takes the keys with it.
    std::string noise;
    for (unsigned x = 1; noise.size() < 4000;) {
        x = x * 1103515245u + 12345u;
        noise += static_cast<char>('!' + (x >> 16) % 90);
    }
    db::Session again(db->writeDsn("undo.dsn", {{"Protocol", "7.4-1"}}).string());
    const db::StoreOutcome undone = store(again, {"K1", noise});
    EXPECT_TRUE(undone.failure);
    EXPECT_EQ(db::describe(undone).text, "The difference keys were not stored. DIFF_VKONTO keeps its earlier content.");
    again.CloseSession();
    EXPECT_EQ(diffTable(), numbered({"OLD"}));
}

TEST_P(EngineTest, TargetQueryShowsTheSameTextsOnEveryEngine) {
    db->run("CREATE TABLE EVERFKKVKPBUT000 (VKONTO VARCHAR(100), NUM INTEGER, AMOUNT DECIMAL(12,2), "
            "RATE DOUBLE PRECISION, DAY DATE, STAMP " + db->timestampType() + ", NOTE VARCHAR(6000))");
    db->run("INSERT INTO EVERFKKVKPBUT000 VALUES ('K1', 42, 1234.56, 2.5, '2024-03-05', "
            "'2024-03-05 00:00:00', 'first')");
    db->run("INSERT INTO EVERFKKVKPBUT000 VALUES ('K3', -7, -0.75, -1e-3, '1999-12-31', "
            "'2024-03-05 14:30:15', NULL)");
    // A text longer than any first buffer, read in pieces.
    const std::string longNote = "second K3 " + std::string(5000, 'n') + " end";
    db->run("INSERT INTO EVERFKKVKPBUT000 VALUES ('K3', NULL, NULL, NULL, NULL, NULL, ?)", {longNote});
    db->run("INSERT INTO EVERFKKVKPBUT000 VALUES ('abc-1', 1, 1, 1, '2024-01-01', "
            "'2024-01-01 08:00:00', 'lower case')");
    db->run("INSERT INTO EVERFKKVKPBUT000 (VKONTO, NOTE) VALUES ('K-PAD ', 'trailing blank')");
    const db::StoreOutcome out = storeAndClose({"K1", "K2", "K3", "AbC-1", "K-PAD"});
    ASSERT_FALSE(out.failure) << out.failure->detail();

    // Every case of the program shares the formats (one process runs them
    // all under Wine): they are put back however this case ends.
    struct KeepFormats {
        db::TextFormats saved = db::processFormats();
        ~KeepFormats() { db::processFormats() = saved; }
    } keepFormats;
    db::processFormats() = db::germanStyleFormats();
    db::Session session(db->dsn().string());
    session.connect(arvelin::db::ChannelId::Target);
    session.OpenChannel(arvelin::db::ChannelId::Target,
                        db::targetQuery(session.channel(arvelin::db::ChannelId::Target).connection()));
    const db::ResultTable table = db::ResultTable::fetch(session.channel(arvelin::db::ChannelId::Target).statement());
    session.CloseSession();

    const std::vector<std::string> names = {"VKONTO", "NUM", "AMOUNT", "RATE", "DAY", "STAMP", "NOTE", "ID", "VKONTO"};
    ASSERT_EQ(table.columnCount(), names.size());
    for (std::size_t c = 0; c < names.size(); ++c) {
        // PostgreSQL keeps unquoted names in lower case; the others as written.
        EXPECT_EQ(table.columnName(c), on(EngineKind::PostgreSQL) ? lower(names[c]) : names[c]);
    }
    std::vector<std::vector<std::string>> rows;
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        std::vector<std::string> row;
        for (std::size_t c = 0; c < table.columnCount(); ++c) row.emplace_back(table.text(r, c));
        rows.push_back(row);
    }
    using Texts = std::vector<std::string>;
    const Texts k1 = {"K1", "42", "1234,56", "2,5", "05.03.2024", "05.03.2024", "first", "1", "K1"};
    const Texts k3a = {"K3", "-7", "-0,75", "-0,001", "31.12.1999", "05.03.2024 14:30:15", "", "3", "K3"};
    const Texts k3b = {"K3", "", "", "", "", "", longNote, "3", "K3"};
    // No partner: AbC-1 differs from abc-1 in case, K-PAD from 'K-PAD ' in
    // its last byte, and the join is exact.
    const Texts k2 = {"", "", "", "", "", "", "", "2", "K2"};
    const Texts abc = {"", "", "", "", "", "", "", "4", "AbC-1"};
    const Texts pad = {"", "", "", "", "", "", "", "5", "K-PAD"};
    ASSERT_EQ(rows.size(), 6u);
    // Rows without a sort value come first or last, as the engine orders NULL.
    const bool nullsLast = on(EngineKind::PostgreSQL);
    const std::size_t firstPartnered = nullsLast ? 0 : 3;
    const std::set<Texts> unmatched(rows.begin() + (nullsLast ? 3 : 0), rows.begin() + (nullsLast ? 6 : 3));
    EXPECT_EQ(unmatched, (std::set<Texts>{k2, abc, pad}));
    EXPECT_EQ(rows[firstPartnered], k1);
    EXPECT_EQ((std::set<Texts>{rows[firstPartnered + 1], rows[firstPartnered + 2]}), (std::set<Texts>{k3a, k3b}));
}

TEST_P(EngineTest, AnotherConnectionSeesOnlyWhatTheSessionCommitted) {
    ASSERT_FALSE(storeAndClose({"OLD"}).failure);

    // While the last key is being stored, another connection sees the earlier
    // table, or waits for the lock the session holds on it.
    const std::vector<std::string> keys = {"N1", "N2"};
    std::vector<Row> seenWhileStoring;
    std::string waitedFor;
    db::Session session(db->dsn().string());
    const db::StoreOutcome out = db::storeDifferenceKeys(session, keys.size(), [&](std::size_t row) {
        if (row == keys.size() && seenWhileStoring.empty() && waitedFor.empty()) {
            try {
                seenWhileStoring = db->select("SELECT ID, VKONTO FROM DIFF_VKONTO ORDER BY ID", 2);
            } catch (const db::OdbcError& e) {
                waitedFor = e.detail();
            }
        }
        return std::string_view(keys.at(row - 1));
    });
    ASSERT_FALSE(out.failure) << out.failure->detail();
    if (waitedFor.empty())
        EXPECT_EQ(seenWhileStoring, numbered({"OLD"}));
    else
        EXPECT_TRUE(mentions(waitedFor, "lock")) << waitedFor;

    // Committed once stored, before the session ends; ending it keeps them.
    EXPECT_EQ(diffTable(), numbered(keys));
    ASSERT_TRUE(session.CloseSession());
    EXPECT_EQ(diffTable(), numbered(keys));
}

TEST_P(EngineTest, AFailureThatIsNotTheDatabasesWhileStoringKeepsTheEarlierTable) {
    db->run("CREATE TABLE EVERFKKVKPBUT000 (VKONTO VARCHAR(100), NOTE VARCHAR(100))");
    db->run("INSERT INTO EVERFKKVKPBUT000 VALUES ('E1', 'partner')");
    ASSERT_FALSE(storeAndClose({"E1", "E2"}).failure);

    // Key 4,500 of 5,000 cannot be had: by then every engine has stored
    // several bulk statements or arrays of keys.
    std::vector<std::string> keys;
    for (int i = 0; i < 5000; ++i) keys.push_back(numberedKey(100000 + i));
    db::Session session(db->dsn().string());
    workflow::Progress progress;
    workflow::DirectHost host;
    const workflow::TargetOutcome outcome = workflow::fetchTarget(
        session, keys.size(),
        [&](std::size_t row) -> std::string_view {
            if (row == 4500) throw std::runtime_error("key 4500 cannot be had");
            return keys.at(row - 1);
        },
        progress, host);
    const workflow::TargetReport report = workflow::describe(outcome);
    EXPECT_EQ(report.text, "The difference keys were not stored. DIFF_VKONTO keeps its earlier content.");
    EXPECT_EQ(report.rowsOf, workflow::TargetRowsOf::EarlierContent);
    EXPECT_TRUE(mentions(report.detail, "key 4500 cannot be had")) << report.detail;
    // The target query ran on the earlier table, and reading it committed nothing.
    ASSERT_TRUE(outcome.table) << outcome.targetFailure->detail();
    std::set<std::string> shown;
    for (std::size_t r = 0; r < outcome.table->rowCount(); ++r)
        shown.emplace(outcome.table->text(r, outcome.table->columnCount() - 1));
    EXPECT_EQ(shown, (std::set<std::string>{"E1", "E2"}));
    EXPECT_EQ(outcome.table->rowCount(), 2u);
    EXPECT_TRUE(session.CloseSession());
    EXPECT_EQ(diffTable(), numbered({"E1", "E2"}));
    if (on(EngineKind::MariaDB)) {
        EXPECT_THROW(db->select("SELECT * FROM DIFF_VKONTO_NEW"), db::OdbcError);
    }
}

// The server ends the connection while it commits the stored keys: the
// tool cannot know whether the commit was done, and says so; the next
// "Target" stores the keys anew.
TEST_P(EngineTest, AConnectionLostAsTheKeysAreCommittedLeavesTheOutcomeOpenAndTheNextTargetStoresThem) {
    if (!on(EngineKind::PostgreSQL)) GTEST_SKIP() << "PostgreSQL can end a connection at its commit on its own";
    db->run("CREATE TABLE EVERFKKVKPBUT000 (VKONTO VARCHAR(100), NOTE VARCHAR(100))");
    db->run("INSERT INTO EVERFKKVKPBUT000 VALUES ('N1', 'partner')");
    ASSERT_FALSE(storeAndClose({"OLD"}).failure);
    // Every table created from now on gets a trigger that runs at the
    // commit and ends its own connection.
    db->run("CREATE FUNCTION end_connection() RETURNS trigger LANGUAGE plpgsql AS "
            "$$ BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NULL; END $$");
    db->run("CREATE FUNCTION arm_new_tables() RETURNS event_trigger LANGUAGE plpgsql AS $$ DECLARE t record; BEGIN "
            "FOR t IN SELECT * FROM pg_event_trigger_ddl_commands() WHERE object_type = 'table' LOOP "
            "EXECUTE 'CREATE CONSTRAINT TRIGGER ends_connection AFTER INSERT ON ' || t.object_identity || "
            "' DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION end_connection()'; "
            "END LOOP; END $$");
    db->run("CREATE EVENT TRIGGER arm_new_tables ON ddl_command_end WHEN TAG IN ('CREATE TABLE') "
            "EXECUTE FUNCTION arm_new_tables()");
    const std::vector<std::string> keys = {"N1", "N2"};
    const auto key = [&](std::size_t row) -> std::string_view { return keys.at(row - 1); };
    workflow::Progress progress;
    workflow::DirectHost host;
    {
        db::Session session(db->dsn().string());
        const workflow::TargetOutcome outcome = workflow::fetchTarget(session, keys.size(), key, progress, host);
        EXPECT_TRUE(outcome.stored.outcomeUnknown);
        EXPECT_EQ(outcome.rowsOf, workflow::TargetRowsOf::UnknownContent);
        const workflow::TargetReport report = workflow::describe(outcome);
        EXPECT_EQ(report.text, "The connection to the database was lost as the difference keys were being committed: "
                               "it is not known whether DIFF_VKONTO holds them or its earlier content. The next "
                               "\"Target\" builds DIFF_VKONTO anew.");
        EXPECT_TRUE(mentions(report.detail, "commit")) << report.detail;
        // The query ran on a connection of its own, over what DIFF_VKONTO
        // holds: here its earlier row, which has no partner.
        ASSERT_TRUE(outcome.table) << outcome.targetFailure->detail();
        EXPECT_EQ(outcome.table->rowCount(), 1u);
        session.CloseSession();
    }
    // Here the server had not committed.
    EXPECT_EQ(diffTable(), numbered({"OLD"}));
    db->run("DROP EVENT TRIGGER arm_new_tables");
    db::Session session(db->dsn().string());
    const workflow::TargetOutcome again = workflow::fetchTarget(session, keys.size(), key, progress, host);
    EXPECT_EQ(workflow::describe(again).text, "");
    EXPECT_EQ(again.rowsOf, workflow::TargetRowsOf::StoredKeys);
    ASSERT_TRUE(again.table);
    EXPECT_EQ(again.table->rowCount(), 2u);
    session.CloseSession();
    EXPECT_EQ(diffTable(), numbered(keys));
}

TEST_P(EngineTest, TablesNamedLikeTheToolsButForAnUnderscoreAreLeftAlone) {
    // In the catalogue's name patterns '_' stands for any one character.
    const std::vector<std::string> lookAlikes = {"DIFF1VKONTO", "DIFF_VKONTO1NEW", "DIFF_VKONTO1OLD"};
    for (const std::string& name : lookAlikes) {
        db->run("CREATE TABLE " + name + " (ID INTEGER, VKONTO VARCHAR(10))");
        db->run("INSERT INTO " + name + " VALUES (7, 'MINE')");
    }
    const db::StoreOutcome first = storeAndClose({"N1"});   // no DIFF_VKONTO yet
    EXPECT_FALSE(first.failure) << first.failure->detail();
    const db::StoreOutcome second = storeAndClose({"N2", "N3"});
    EXPECT_FALSE(second.failure) << second.failure->detail();
    EXPECT_EQ(diffTable(), numbered({"N2", "N3"}));
    for (const std::string& name : lookAlikes)
        EXPECT_EQ(db->select("SELECT ID, VKONTO FROM " + name), (std::vector<Row>{{"7", "MINE"}})) << name;
}

TEST_P(EngineTest, KeysInPlaceCountAsStoredWhenTheEarlierTableCannotBeDropped) {
    if (!on(EngineKind::MariaDB)) GTEST_SKIP() << "only MariaDB replaces DIFF_VKONTO by renaming a work table";
    ASSERT_FALSE(storeAndClose({"OLD"}).failure);
    // A table that refers to the earlier DIFF_VKONTO keeps it, renamed,
    // from being dropped.
    db->run("CREATE TABLE REFERRING (ID INTEGER, FOREIGN KEY (ID) REFERENCES DIFF_VKONTO (ID))");
    const db::StoreOutcome out = storeAndClose({"N1", "N2"});
    EXPECT_FALSE(out.failure) << out.failure->detail();
    EXPECT_EQ(out.stored, 2u);
    EXPECT_EQ(db::describe(out).text, "");
    EXPECT_EQ(diffTable(), numbered({"N1", "N2"}));
    EXPECT_EQ(db->select("SELECT ID, VKONTO FROM DIFF_VKONTO_OLD"), numbered({"OLD"}));

    // Once nothing holds it, the next run drops the leftover.
    db->run("DROP TABLE REFERRING");
    ASSERT_FALSE(storeAndClose({"N3"}).failure);
    EXPECT_EQ(diffTable(), numbered({"N3"}));
    EXPECT_THROW(db->select("SELECT * FROM DIFF_VKONTO_OLD"), db::OdbcError);
}

// Keys of the difference list, the user's rows (key, N), and the pairs (N,
// key) the target query is to give: a row is a key's partner only when its
// key, as the key lists read it, is the stored key exactly.
struct PairingCase {
    std::vector<std::string> keys;
    std::vector<Row> table;
    std::set<std::pair<std::string, std::string>> pairs;
};

TEST_P(EngineTest, TheTargetQueryMatchesExactlyWhateverTheUsersKeyColumnIs) {
    // Not another case, not a trailing blank, not what a character set
    // without 東京 makes of it ("??").
    const PairingCase text = {
        {"K1", "K-PAD", "AbC-1", "Grüße", "東京"},
        {{"K1", "1"}, {"k1", "2"}, {"K-PAD ", "3"}, {"abc-1", "4"}, {"Grüße", "5"}, {"GRÜSSE", "6"}, {"??", "7"}},
        {{"1", "K1"}, {"5", "Grüße"}, {"", "K-PAD"}, {"", "AbC-1"}, {"", "東京"}}};
    // char(n) pads every value to its length: 'K-PAD ' is K-PAD there, and
    // the key lists read it so.
    PairingCase padded = text;
    padded.pairs.erase({"", "K-PAD"});
    padded.pairs.insert({"3", "K-PAD"});
    // A number's partners are the keys with its digits: not leading zeros,
    // not a point, not a prefix.
    const PairingCase integers = {{"123", "0123", "123.0", "-5", "7"},
                                  {{"123", "1"}, {"-5", "2"}, {"70", "3"}},
                                  {{"1", "123"}, {"2", "-5"}, {"", "0123"}, {"", "123.0"}, {"", "7"}}};
    // The key lists show decimals without trailing zeros and with the
    // decimal separator of the tool's formats (set below: a comma).
    const PairingCase decimals = {
        {"123", "0123", "1,5", "1.5", "1,50", "-0,25", "7"},
        {{"123.00", "1"}, {"1.50", "2"}, {"-0.25", "3"}, {"70", "4"}},
        {{"1", "123"}, {"2", "1,5"}, {"3", "-0,25"}, {"", "0123"}, {"", "1.5"}, {"", "1,50"}, {"", "7"}}};
    // Floating point as decimals; besides, 1.5e-8 is 1,5e-08 to the key
    // lists and 1e15 is 1000000000000000, so neither pairs with a key that
    // spells it otherwise.
    PairingCase doubles = decimals;
    doubles.keys.insert(doubles.keys.end(), {"0,000000015", "1e15"});
    doubles.table.insert(doubles.table.end(), {{"1.5e-8", "5"}, {"1e15", "6"}});
    doubles.pairs.insert({{"", "0,000000015"}, {"", "1e15"}});
    // A single-precision 1.1 is 1.10000002384185791015625, which the key
    // lists show with the digits a double needs to give it back.
    const PairingCase singles = {{"1,1", "1,100000023841858", "-0,25"},
                                 {{"1.1", "1"}, {"-0.25", "2"}},
                                 {{"1", "1,100000023841858"}, {"2", "-0,25"}, {"", "1,1"}}};

    std::vector<std::pair<std::string, const PairingCase*>> columns;
    switch (GetParam()) {
    case EngineKind::SQLite:
        columns = {{"TEXT", &text},
                   {"TEXT COLLATE NOCASE", &text},
                   {"TEXT COLLATE RTRIM", &text},
                   {"INTEGER", &integers},
                   {"NUMERIC", &decimals},
                   {"DECIMAL(12,2)", &decimals},
                   {"REAL", &decimals}};
        break;
    case EngineKind::PostgreSQL:
        db->run("CREATE EXTENSION citext");
        db->run("CREATE COLLATION ci (provider = icu, locale = 'und-u-ks-level2', deterministic = false)");
        columns = {{"text", &text},
                   {"varchar(100)", &text},
                   {"char(10)", &padded},
                   {"integer", &integers},
                   {"bigint", &integers},
                   {"numeric", &decimals},
                   {"numeric(12,2)", &decimals},
                   {"citext", &text},
                   {"text COLLATE ci", &text}};
        break;
    case EngineKind::MariaDB:
        for (const char* column : {"VARCHAR(100) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin",
                                   "VARCHAR(100) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin",
                                   "VARCHAR(100) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci",
                                   "VARCHAR(100) CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci",
                                   "VARCHAR(100) CHARACTER SET utf8mb3 COLLATE utf8mb3_bin",
                                   "VARCHAR(100) CHARACTER SET utf8mb3 COLLATE utf8mb3_nopad_bin",
                                   "VARCHAR(100) CHARACTER SET utf8mb3 COLLATE utf8mb3_general_ci",
                                   "VARCHAR(100) CHARACTER SET latin1 COLLATE latin1_bin",
                                   "VARCHAR(100) CHARACTER SET latin1 COLLATE latin1_nopad_bin",
                                   "VARCHAR(100) CHARACTER SET latin1 COLLATE latin1_swedish_ci",
                                   "VARBINARY(100)"})
            columns.emplace_back(column, &text);
        columns.insert(columns.end(), {{"INT", &integers},
                                       {"BIGINT", &integers},
                                       {"DECIMAL(12,2)", &decimals},
                                       {"DOUBLE", &doubles},
                                       {"FLOAT", &singles}});
        break;
    }
    struct KeepFormats {
        db::TextFormats saved = db::processFormats();
        ~KeepFormats() { db::processFormats() = saved; }
    } keepFormats;
    db::processFormats() = db::germanStyleFormats();

    // One column after the other; a column whose query fails leaves the
    // others to be checked.
    const auto check = [&](const std::string& column, const PairingCase& c) {
        db->run("DROP TABLE IF EXISTS EVERFKKVKPBUT000");
        db->run("CREATE TABLE EVERFKKVKPBUT000 (VKONTO " + column + ", N INTEGER)");
        // The user's index on the key column, as the join meets it.
        db->run("CREATE INDEX EVERFKKVKPBUT000_VKONTO ON EVERFKKVKPBUT000 (VKONTO)");
        db->runEach("INSERT INTO EVERFKKVKPBUT000 (VKONTO, N) VALUES (?, ?)", c.table);
        db::Session session(db->dsn().string());
        workflow::Progress progress;
        workflow::DirectHost host;
        const workflow::TargetOutcome outcome = workflow::fetchTarget(
            session, c.keys.size(), [&](std::size_t row) -> std::string_view { return c.keys.at(row - 1); },
            progress, host);
        EXPECT_TRUE(session.CloseSession());
        ASSERT_TRUE(outcome.table) << workflow::describe(outcome).detail;
        // EVERFKKVKPBUT000's VKONTO and N, then DIFF_VKONTO's ID and VKONTO.
        ASSERT_EQ(outcome.table->columnCount(), 4u);
        std::set<std::pair<std::string, std::string>> pairs;
        for (std::size_t r = 0; r < outcome.table->rowCount(); ++r)
            pairs.emplace(outcome.table->text(r, 1), outcome.table->text(r, 3));
        EXPECT_EQ(pairs, c.pairs);
        EXPECT_EQ(outcome.table->rowCount(), c.pairs.size());
    };
    for (const auto& [column, c] : columns) {
        SCOPED_TRACE(column);
        check(column, *c);
    }
}

// Upper-case hex digits of every byte, between X' and ', as SQL writes a
// binary literal.
std::string binaryLiteral(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "X'";
    for (unsigned char b : bytes) text += {digits[b >> 4], digits[b & 15]};
    return text + "'";
}

TEST_P(EngineTest, BinaryValuesShowOneTextOnEveryEngine) {
    // Each engine's binary column types, and how it spells a binary value in SQL.
    std::vector<std::string> types;
    std::string (*literal)(const std::string&) = nullptr;
    if (on(EngineKind::PostgreSQL)) {
        types = {"BYTEA"};
        literal = [](const std::string& hex) { return "decode('" + hex + "', 'hex')"; };
    } else {
        types = on(EngineKind::MariaDB) ? std::vector<std::string>{"VARBINARY(200)", "LONGBLOB"}
                                        : std::vector<std::string>{"BLOB"};
        literal = [](const std::string& hex) { return "X'" + hex + "'"; };
    }
    // NUL, a byte above 127, CR LF and a ';' inside; an empty value; NULL;
    // one far longer than any first piece read.
    const std::string inside("\x00\xff" "AB\r\n;", 7);
    std::string longValue;
    for (int i = 0; i < 70000; ++i) longValue += static_cast<char>(i * 7 % 256);
    for (const std::string& type : types) {
        SCOPED_TRACE(type);
        db->run("DROP TABLE IF EXISTS BINS");
        db->run("CREATE TABLE BINS (N INTEGER, B " + type + ")");
        db->run("INSERT INTO BINS VALUES (1, " + literal("00FF41420D0A3B") + ")");
        db->run("INSERT INTO BINS VALUES (2, " + literal("") + ")");
        db->run("INSERT INTO BINS VALUES (3, NULL)");
        if (type != "VARBINARY(200)") {
            std::string hex = binaryLiteral(longValue);
            db->run("INSERT INTO BINS VALUES (4, " + literal(hex.substr(2, hex.size() - 3)) + ")");
        }
        db::Session session(db->dsn().string());
        session.OpenChannel(arvelin::db::ChannelId::Target, "SELECT N, B FROM BINS ORDER BY N");
        const db::ResultTable table =
            db::ResultTable::fetch(session.channel(arvelin::db::ChannelId::Target).statement());
        session.CloseSession();
        ASSERT_GE(table.rowCount(), 3u);
        EXPECT_EQ(table.text(0, 1), binaryLiteral(inside));
        EXPECT_EQ(table.text(1, 1), "X''");
        EXPECT_TRUE(table.isNull(2, 1));
        if (table.rowCount() == 4) {
            EXPECT_EQ(table.text(3, 1), binaryLiteral(longValue));
        }
    }
}

// Returns once a statement of another session waits for a lock, as the
// server shows it (at most 20 s); on SQLite, which shows no such thing,
// after a moment.
void awaitAWaitingStatement(const EngineDb& db) {
    const char* ask =
        db.kind() == EngineKind::PostgreSQL
            ? "SELECT count(*) FROM pg_locks l JOIN pg_database d ON d.oid = l.database "
              "WHERE NOT l.granted AND d.datname = current_database()"
        : db.kind() == EngineKind::MariaDB
            ? "SELECT count(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND STATE LIKE 'Waiting for%lock'"
            : nullptr;
    for (int i = 0; i < 400; ++i) {
        if (!ask ? i == 6 : db.select(ask) != std::vector<Row>{{"0"}}) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST_P(EngineTest, AKeyQueryThatWaitsTooLongForALockSaysSo) {
    keyTables({"K1"}, {"K2"});
    const TableLock lock(*db, "EVERFKKVKPBUT000_GROUP_VKONTO");
    // SQLite waits as long as the data source's Timeout (ms) says, the
    // servers as long as the session says (here 1 s).
    db::Session session(dsnWaitingForLocks(1000));
    session.setTimeouts(db::Session::kLoginTimeout, db::Session::kTargetStatementTimeout, 1);
    compare::KeyList first, second;
    workflow::Progress progress;
    try {
        workflow::loadBothLists(session, first, second, progress.firstKeysRead, progress.secondKeysRead);
        ADD_FAILURE() << "read past the lock";
    } catch (const workflow::LoadError& e) {
        EXPECT_EQ(std::string(e.what()), "Another session holds a lock on the tables of the query SELECT * FROM "
                                         "EVERFKKVKPBUT000_GROUP_VKONTO or on their database.");
        EXPECT_TRUE(mentions(e.detail(), "lock")) << e.detail();
    }
    EXPECT_TRUE(first.empty());
}

// Another session locks DIFF_VKONTO against readers too: storing gives up
// when its wait for the lock runs out, and the target query, which would
// wait as long again for the same lock, is not run.
TEST_P(EngineTest, TargetDoesNotWaitASecondTimeForTheLockThatStoppedStoring) {
    db->run("CREATE TABLE EVERFKKVKPBUT000 (VKONTO VARCHAR(100), NOTE VARCHAR(100))");
    ASSERT_FALSE(storeAndClose({"OLD"}).failure);
    constexpr unsigned kLimit = 2;
    // MariaDB's server words its messages in German for this session: the
    // lock is known by its code.
    const std::string dsn =
        on(EngineKind::MariaDB)
            ? db->writeDsn("german.dsn", {{"INITSTMT", "SET SESSION lc_messages = 'de_DE'"}}).string()
            : dsnWaitingForLocks(1000);
    std::optional<TableLock> lock;
    lock.emplace(*db, "DIFF_VKONTO");
    db::Session session(dsn);
    session.setTimeouts(db::Session::kLoginTimeout, kLimit);
    const std::vector<std::string> keys = {"N1", "N2"};
    workflow::Progress progress;
    progress.reset(workflow::Step::StoringKeys);
    workflow::DirectHost host;
    const workflow::TargetOutcome outcome = workflow::fetchTarget(
        session, keys.size(), [&](std::size_t row) -> std::string_view { return keys.at(row - 1); }, progress, host);
    // Run, the query would have waited and failed on the lock.
    EXPECT_EQ(outcome.rowsOf, workflow::TargetRowsOf::NotRead);
    EXPECT_FALSE(outcome.table);
    EXPECT_FALSE(outcome.targetFailure) << outcome.targetFailure->detail();
    EXPECT_EQ(progress.step.load(), workflow::Step::StoringKeys);
    const workflow::TargetReport report = workflow::describe(outcome);
    EXPECT_EQ(report.text, "The difference keys were not stored: another session holds a lock on DIFF_VKONTO or its "
                           "database. DIFF_VKONTO keeps its earlier content. The target data were not read: the "
                           "target query would have waited for the same lock.");
    EXPECT_EQ(report.rowsOf, workflow::TargetRowsOf::NotRead);
    if (on(EngineKind::MariaDB)) {
        EXPECT_TRUE(mentions(report.detail, "Sperre")) << report.detail;
    }
    EXPECT_TRUE(session.CloseSession());
    lock.reset();
    EXPECT_EQ(diffTable(), numbered({"OLD"}));
}

// MariaDB ends a statement at its max_statement_time with a message in the
// session's language: the key query's failure is named by its code. (In
// German the server words it as in English; in Chinese it does not.)
TEST_P(EngineTest, AServersStatementTimeLimitIsNamedAsSuchInTheServersLanguage) {
    if (!on(EngineKind::MariaDB)) GTEST_SKIP() << "only MariaDB's messages are tested in other languages";
    db->run("CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT CONCAT('K', SLEEP(5)) AS VKONTO");
    db->run("CREATE TABLE ERDK_VAL_VKONT_GROUP_VKONT (VKONT VARCHAR(20))");
    for (const char* language : {"de_DE", "zh_CN"}) {
        SCOPED_TRACE(language);
        const std::string setup =
            std::string("SET SESSION lc_messages = '") + language + "', SESSION max_statement_time = 1";
        db::Session session(db->writeDsn("limited.dsn", {{"INITSTMT", setup}}).string());
        compare::KeyList first, second;
        workflow::Progress progress;
        try {
            workflow::loadBothLists(session, first, second, progress.firstKeysRead, progress.secondKeysRead);
            ADD_FAILURE() << "read past the time limit";
        } catch (const workflow::LoadError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The query SELECT * FROM EVERFKKVKPBUT000_GROUP_VKONTO was cancelled when its time limit ran out.")
                << e.detail();
            EXPECT_NE(e.detail().find("(1969)"), std::string::npos) << e.detail();
        }
        session.CloseSession();
    }
}

TEST_P(EngineTest, StoppingTheSessionEndsAKeyQueryThatWaitsForALock) {
    keyTables({"K1"}, {"K2"});
    const TableLock lock(*db, "EVERFKKVKPBUT000_GROUP_VKONTO");
    // The servers would wait ten minutes: only the cancel ends their wait.
    // The SQLite driver cannot cancel a wait; the data source's Timeout ends it.
    db::Session session(dsnWaitingForLocks(2000));
    session.setTimeouts(db::Session::kLoginTimeout, db::Session::kTargetStatementTimeout, 600);
    compare::KeyList first, second;
    workflow::Progress progress;
    const auto started = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        awaitAWaitingStatement(*db);
        session.stop();
    });
    EXPECT_THROW(workflow::loadBothLists(session, first, second, progress.firstKeysRead, progress.secondKeysRead),
                 workflow::LoadError);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_TRUE(first.empty());
    // Nothing more runs on a stopped session.
    try {
        session.OpenChannel(arvelin::db::ChannelId::SecondKeys, db::kSecondQuery);
        ADD_FAILURE() << "a stopped session ran a query";
    } catch (const db::OdbcError& e) {
        EXPECT_EQ(e.context(), "the work was stopped");
    }
    EXPECT_TRUE(session.CloseSession());
}

TEST_P(EngineTest, StoppingTheSessionEndsAKeyQueryWaitingOnTheServerForALaterRow) {
    if (!on(EngineKind::PostgreSQL))
        GTEST_SKIP() << "only PostgreSQL computes a later row while it is fetched and can stop that fetch";
    // Row 25,000 makes the server sleep for 20 s: far past the first
    // row the open reads, in the fetch of a later block.
    db->run("CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT CASE WHEN g = 25000 THEN pg_sleep(20)::text "
            "ELSE 'K' || g END AS VKONTO FROM generate_series(1, 30000) g");
    db->run("CREATE TABLE ERDK_VAL_VKONT_GROUP_VKONT (VKONT VARCHAR(20))");
    db::Session session(db->dsn().string());
    compare::KeyList first, second;
    workflow::Progress progress;
    std::chrono::steady_clock::time_point stopped;
    std::thread stopper([&] {
        for (int i = 0; i < 400; ++i) {
            if (db->select("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'") != std::vector<Row>{{"0"}})
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stopped = std::chrono::steady_clock::now();
        session.stop();
    });
    EXPECT_THROW(workflow::loadBothLists(session, first, second, progress.firstKeysRead, progress.secondKeysRead),
                 workflow::LoadError);
    stopper.join();
    // At once, not after the 10 s a stop gives up waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
    EXPECT_GT(progress.firstKeysRead.load(), 0);
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(session.CloseSession());
}

TEST_P(EngineTest, StoppingTargetWhileItWaitsForALockUndoesTheStore) {
    ASSERT_FALSE(storeAndClose({"OLD"}).failure);
    // Another session reads DIFF_VKONTO inside a transaction it keeps open:
    // replacing the table waits for it.
    db->run("BEGIN");
    ASSERT_EQ(db->select("SELECT ID, VKONTO FROM DIFF_VKONTO ORDER BY ID"), numbered({"OLD"}));
    db::Session session(dsnWaitingForLocks(2000));
    session.setTimeouts(db::Session::kLoginTimeout, 600);
    HostWithStopper host;
    host.beside = [&] {
        awaitAWaitingStatement(*db);
        session.stop();
    };
    const std::vector<std::string> keys = {"N1", "N2"};
    workflow::Progress progress;
    const auto started = std::chrono::steady_clock::now();
    const workflow::TargetOutcome outcome = workflow::fetchTarget(
        session, keys.size(), [&](std::size_t row) -> std::string_view { return keys.at(row - 1); }, progress, host);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_TRUE(outcome.stopped);
    EXPECT_FALSE(outcome.table);   // no target query ran
    EXPECT_EQ(workflow::describe(outcome).text, "");
    EXPECT_FALSE(session.channel(arvelin::db::ChannelId::Target).connected());
    db->run("COMMIT");
    EXPECT_EQ(diffTable(), numbered({"OLD"}));
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineTest,
                         ::testing::Values(EngineKind::SQLite, EngineKind::PostgreSQL, EngineKind::MariaDB),
                         [](const ::testing::TestParamInfo<EngineKind>& info) { return test::engineName(info.param); });

}  // namespace
