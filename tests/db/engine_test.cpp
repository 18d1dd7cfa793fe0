// One body of cases run on every engine the tool supports: a SQLite file and
// the throwaway PostgreSQL and MariaDB servers of the test run. Each case gets
// a fresh database; what it checks it reads back through a connection of its
// own, so it sees what the engine committed.
#include "compare/difference_run.h"
#include "db/diff_table.h"
#include "db/engine.h"
#include "db/key_queries.h"
#include "db/result_table.h"
#include "db/session.h"
#include "db/text_formats.h"
#include "tests/support/engines.h"
#include "workflow/key_loading.h"
#include "workflow/progress.h"
#include "workflow/target.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace arvelin;
using arvelin::test::EngineDb;
using arvelin::test::EngineKind;
using arvelin::test::Row;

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

TEST_P(EngineTest, DBexistsTellsWhetherTheFirstKeyQueryRuns) {
    keyTables({"000000000001"}, {"000000000002"});
    {
        db::Session session(db->dsn().string());
        EXPECT_TRUE(session.DBexists()) << session.lastError()->detail();
        EXPECT_FALSE(session.channel(arvelin::db::ChannelId::FirstKeys).connected());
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

// Codes 0 to 32 at both ends go; nothing else changes.
std::string trimmed(const std::optional<std::string>& key) {
    if (!key) return {};
    std::size_t b = 0, e = key->size();
    while (b < e && static_cast<unsigned char>((*key)[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>((*key)[e - 1]) <= 32) --e;
    return key->substr(b, e - b);
}

std::vector<std::string> slots(const compare::KeyList& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.size(); ++i) out.emplace_back(list.at(i));
    return out;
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

    std::vector<std::string> expectedFirst, expectedSecond, expectedDifferences;
    for (const auto& k : first) expectedFirst.push_back(trimmed(k));
    for (const auto& k : second) expectedSecond.push_back(trimmed(k));
    const std::set<std::string> inSecond(expectedSecond.begin(), expectedSecond.end());
    for (const auto& k : expectedFirst)
        if (!k.empty() && !inSecond.count(k)) expectedDifferences.push_back(k);

    EXPECT_EQ(slots(firstList), expectedFirst);
    EXPECT_EQ(slots(secondList), expectedSecond);
    EXPECT_EQ(slots(differences), expectedDifferences);
    EXPECT_EQ(expectedDifferences.size(), 10u);   // the case variants and the longer key among them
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
    ASSERT_EQ(rows.size(), many.size());
    for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], numbered(many)[i]) << i;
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
    session.connect(arvelin::db::ChannelId::Target);
    db::Connection& connection = session.channel(arvelin::db::ChannelId::Target).connection();
    const db::Engine& engine = db::engineNamed(connection.dbmsName());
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
    ASSERT_TRUE(session.CloseSession());
    EXPECT_EQ(diffTable(), numbered(keys));
}

TEST_P(EngineTest, AKeyTheEngineRejectsLeavesTheOthersStored) {
    // Not UTF-8: the server engines refuse it, SQLite keeps the bytes.
    const std::string invalid = "K\xff\xfe";
    std::vector<std::string> keys;
    for (int i = 0; i < 30; ++i) keys.push_back(numberedKey(100 + i));
    keys.insert(keys.begin() + 10, invalid);
    const db::StoreOutcome out = storeAndClose(keys);
    EXPECT_FALSE(out.failure) << out.failure->detail();
    if (on(EngineKind::SQLite)) {
        EXPECT_EQ(out.stored, keys.size());
        EXPECT_EQ(diffTable(), numbered(keys));
        return;
    }
    EXPECT_EQ(out.stored, keys.size() - 1);
    EXPECT_EQ(out.rejected, 1u);
    const db::StoreReport report = db::describe(out);
    EXPECT_EQ(report.text, "1 of 31 difference keys were not stored in DIFF_VKONTO.");
    EXPECT_NE(report.detail.find(invalid), std::string::npos) << report.detail;
    std::vector<std::string> stored = keys;
    stored.erase(stored.begin() + 10);
    EXPECT_EQ(diffTable(), numbered(stored));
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
                                      "DIFF_VKONTO or its database. DIFF_VKONTO keeps its earlier content.");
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
    db::Session session(db->writeDsn("undo.dsn", {{"Protocol", "7.4-1"}}).string());
    const db::StoreOutcome out = store(session, {"K1", "K\xff", "K2"});
    EXPECT_TRUE(out.failure);
    EXPECT_EQ(out.stored, 0u);
    EXPECT_EQ(db::describe(out).text, "The difference keys were not stored. DIFF_VKONTO keeps its earlier content.");
    session.CloseSession();
    EXPECT_EQ(diffTable(), numbered({"OLD"}));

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
    const db::StoreOutcome out = storeAndClose({"K1", "K2", "K3", "AbC-1"});
    ASSERT_FALSE(out.failure) << out.failure->detail();

    db::processFormats() = db::germanStyleFormats();
    db::Session session(db->dsn().string());
    session.OpenChannel(arvelin::db::ChannelId::Target, db::kTargetQuery);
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
    // No partner: AbC-1 differs from abc-1 in case, and the join is exact.
    const Texts k2 = {"", "", "", "", "", "", "", "2", "K2"};
    const Texts abc = {"", "", "", "", "", "", "", "4", "AbC-1"};
    ASSERT_EQ(rows.size(), 5u);
    // Rows without a sort value come first or last, as the engine orders NULL.
    const bool nullsLast = on(EngineKind::PostgreSQL);
    const std::size_t firstPartnered = nullsLast ? 0 : 2;
    const std::set<Texts> unmatched(rows.begin() + (nullsLast ? 3 : 0), rows.begin() + (nullsLast ? 5 : 2));
    EXPECT_EQ(unmatched, (std::set<Texts>{k2, abc}));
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

// Another session's lock that keeps every other session from reading
// `table` until it is destroyed (SQLite locks the whole file).
class TableLock {
public:
    TableLock(const EngineDb& db, const std::string& table) : db_(db) {
        switch (db.kind()) {
        case EngineKind::SQLite: db.run("BEGIN EXCLUSIVE"); break;
        case EngineKind::PostgreSQL:
            db.run("BEGIN");
            db.run("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE");
            break;
        case EngineKind::MariaDB: db.run("LOCK TABLES " + table + " WRITE"); break;
        }
    }
    ~TableLock() { db_.run(db_.kind() == EngineKind::MariaDB ? "UNLOCK TABLES" : "ROLLBACK"); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    const EngineDb& db_;
};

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
