/*
 * Checks, on the one hand, the pure parts of storing difference keys: which statements an engine
 * name leads to and which sentences describe() makes of a StoreOutcome built by hand. On the other
 * hand it runs storeDifferenceKeys against a real SQLite file in a temporary folder. There the
 * tool's Session writes, while set-up and read-back go through helpers given the file's path, so
 * the assertions see what was committed and not what the session still holds open.
 */
#include "db/diff_table.h"
#include "db/engine.h"

#include "tests/support/fixture.h"

#include <gtest/gtest.h>

using namespace arvelin::db;

// The tables of the three engines tested here are checked by what they do
// (tests/db/engine_test.cpp). Any other engine gets the statements the tool
// was first written with, for Microsoft Access, one insert per key.
TEST(DiffTable, AnEngineNotTestedHereGetsTheAccessStatements) {
    // The empty name counts as an engine not known here: a driver that reports nothing gets the
    // same fallback as one with an unfamiliar name.
    for (const char* dbms : {"ACCESS", "Microsoft SQL Server", ""}) {
        const Engine& engine = engineNamed(dbms);
        EXPECT_EQ(engine.createDiffTable, "CREATE TABLE DIFF_VKONTO (ID COUNTER, VKONTO CHAR)") << dbms;
        EXPECT_FALSE(engine.parameterArrays) << dbms;
        EXPECT_EQ(engine.rowsPerInsert, 1u) << dbms;
        EXPECT_TRUE(engine.workTable.empty()) << dbms;
        EXPECT_TRUE(engine.targetQuery.empty()) << dbms;
    }
    // Drivers differ in how they spell the names they report.
    EXPECT_EQ(engineNamed("mariadb").name, "MariaDB");
    // The lookup ignores case but returns the engine's own spelling, so "mariadb" comes back as
    // "MariaDB".
    EXPECT_EQ(engineNamed("POSTGRESQL").name, "PostgreSQL");
}

TEST(DiffTable, ReportNamesWhatWasNotStored) {
    StoreOutcome all;
    all.stored = 5;
    // An empty text means there is nothing to tell the user: no key was rejected and no failure is
    // set.
    EXPECT_TRUE(describe(all).text.empty());

    StoreOutcome some;
    some.stored = 5;
    some.rejected = 7;
    // Fewer rejections are kept than counted: 5 with their diagnostics against a count of 7. The
    // report has to make up the difference, 7 - 5 = 2, in its closing line, and takes its total
    // from 5 stored + 7 rejected = 12.
    for (int i = 1; i <= 5; ++i)
        some.rejections.emplace_back("row rejected: K" + std::to_string(i),
                                     std::vector<Diagnostic>{{"23000", 19, "CHECK constraint failed: VKONTO"}});
    const StoreReport r = describe(some);
    EXPECT_EQ(r.text, "7 of 12 difference keys were not stored in DIFF_VKONTO.");
    for (int i = 1; i <= 5; ++i) EXPECT_NE(r.detail.find("row rejected: K" + std::to_string(i)), std::string::npos);
    EXPECT_NE(r.detail.find("(2 more keys rejected)"), std::string::npos) << r.detail;

    const std::vector<Diagnostic> locked = {{"HY000", 5, "[SQLite]database is locked (5)"}};
    const std::vector<Diagnostic> ioError = {{"HY000", 10, "[SQLite]disk I/O error (10)"}};
    const std::vector<Diagnostic> timeLimit = {{"57014", 1, "ERROR: canceling statement due to statement timeout"}};
    const std::vector<Diagnostic> lost = {{"08S01", 35, "Could not send Query(connection dead)"}};
    const std::string kept = "DIFF_VKONTO keeps its earlier content.";
    const std::string lockText = ": another session holds a lock on DIFF_VKONTO or its database. ";
    const std::string timeText = ": a statement reached its time limit before the database had finished it. ";
    // This text leaves out the sentence in kept: once the answer to a commit is lost, the earlier
    // content can no longer be promised.
    const std::string unknown =
        "The connection to the database was lost as the difference keys were being committed: it is not known "
        "whether DIFF_VKONTO holds them or its earlier content. The next \"Target\" builds DIFF_VKONTO anew.";
    // The expected text depends on three things together: the kind of cause, whether the commit
    // was the step that failed, and whether its result is unknown. A lost connection reads the
    // same before and at the commit unless outcomeUnknown is set.
    struct Case {
        std::vector<Diagnostic> cause;
        bool atCommit;
        bool outcomeUnknown;
        std::string text;
    };
    for (const Case& c : {
             Case{ioError, false, false, "The difference keys were not stored. " + kept},
             Case{locked, false, false, "The difference keys were not stored" + lockText + kept},
             Case{timeLimit, false, false, "The difference keys were not stored" + timeText + kept},
             Case{lost, false, false, "The difference keys were not stored: the connection to the database was lost. " + kept},
             Case{ioError, true, false, "The database did not take the difference keys. " + kept},
             Case{locked, true, false, "The database did not take the difference keys" + lockText + kept},
             Case{timeLimit, true, false, "The database did not take the difference keys" + timeText + kept},
             // Where the commit left DIFF_VKONTO alone (the keys went to a
             // work table), its lost answer changes nothing there.
             Case{lost, true, false, "The difference keys were not stored: the connection to the database was lost. " + kept},
             Case{lost, true, true, unknown},
         }) {
        StoreOutcome none;
        none.failure = OdbcError("storing", c.cause);
        none.commitFailed = c.atCommit;
        none.outcomeUnknown = c.outcomeUnknown;
        const StoreReport report = describe(none);
        EXPECT_EQ(report.text, c.text);
        // The driver's own message belongs in the detail; the text compared above holds plain
        // sentences without it.
        EXPECT_NE(report.detail.find(c.cause.front().message), std::string::npos);
    }
}

namespace {

using Column = std::vector<std::optional<std::string>>;

struct StoreTest : ::testing::Test {
    arvelin::test::TempDir dir;
    // Initialised from dir, so it must stay declared after it: members are built in declaration
    // order.
    std::filesystem::path db = dir.path / "t.sqlite";
    // Four keys of which three are stored: a key equal to the one just before it is dropped, while
    // the last B, parted from the first by A, is kept. The result is 1:B, 2:A, 3:B.
    std::vector<std::string> keys = {"B", "B", "A", "B"};

    StoreOutcome store(Session& session) {
        // Rows are counted from 1, the vector from 0. The returned view points into keys, which as
        // a fixture member outlives the store.
        return storeDifferenceKeys(session, keys.size(), [&](std::size_t r) -> std::string_view { return keys[r - 1]; });
    }
};

}  // namespace

TEST_F(StoreTest, StoresIntoAFreshTableAndCommitsBeforeAnythingElseRuns) {
    // The earlier table has other columns, so the later read of ID and VKONTO can succeed only if
    // the table was built anew, not emptied and refilled.
    arvelin::test::runSql(db, "CREATE TABLE DIFF_VKONTO (OLD TEXT); INSERT INTO DIFF_VKONTO VALUES ('old');");
    Session session(arvelin::test::makeDsn(dir.path, db).string());
    const StoreOutcome out = store(session);
    EXPECT_FALSE(out.failure) << out.failure->detail();
    EXPECT_EQ(out.stored, 3u);
    // Already committed: another connection sees the keys, and whatever
    // fails after this (the target query) cannot take them back.
    EXPECT_EQ(arvelin::test::selectColumn(db, "SELECT ID || ':' || VKONTO FROM DIFF_VKONTO ORDER BY ID"),
              (Column{"1:B", "2:A", "3:B"}));
    // Storing gives its connection back when done; the target query would have to connect again.
    EXPECT_FALSE(session.channel(arvelin::db::ChannelId::Target).connected());
    // The target query needs the key index to avoid a scan per joined row.
    EXPECT_EQ(arvelin::test::selectColumn(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                              "tbl_name = 'DIFF_VKONTO' AND sql LIKE '%(VKONTO)%'"),
              (Column{"DIFF_VKONTO_VKONTO"}));
}

TEST_F(StoreTest, ALockHeldByAnotherProgramLeavesTheEarlierTableAndNoLockOfOurs) {
    // A reader holds the commit off; a writer holds off the drop itself.
    struct Case {
        const char* name;
        const char* held;
        bool atCommit;
    };
    // In SQLite a plain BEGIN takes no lock, so the reader needs its SELECT to hold a shared one,
    // which lets another connection write but not commit. BEGIN IMMEDIATE reserves the write at
    // once, so storing fails before it reaches a commit.
    for (const Case& c : {Case{"reader", "BEGIN; SELECT count(*) FROM DIFF_VKONTO;", true},
                          Case{"writer", "BEGIN IMMEDIATE;", false}}) {
        SCOPED_TRACE(c.name);
        // Rebuilt for each case, so that the second does not depend on what the first left behind.
        arvelin::test::runSql(db, "DROP TABLE IF EXISTS DIFF_VKONTO; CREATE TABLE DIFF_VKONTO (ID INTEGER, VKONTO TEXT);"
                                  "INSERT INTO DIFF_VKONTO VALUES (1, 'old');");
        Session session(arvelin::test::makeDsn(dir.path, db, 200).string());
        arvelin::test::HeldTransaction other(db, c.held);
        const StoreOutcome out = store(session);
        // ASSERT rather than EXPECT, because the lines below dereference the failure.
        ASSERT_TRUE(out.failure.has_value());
        EXPECT_EQ(out.commitFailed, c.atCommit);
        EXPECT_EQ(out.stored, 0u);
        EXPECT_TRUE(isLock(out.failure->diagnostics())) << out.failure->detail();
        // A wait for a lock that runs out must not also count as a statement's time limit, since
        // the report words the two differently.
        EXPECT_FALSE(isTimeLimit(out.failure->diagnostics())) << out.failure->detail();
        EXPECT_NE(describe(out).text.find("another session holds a lock"), std::string::npos);
        // Must come before the probe below, which would otherwise meet this lock and not one left
        // by the session.
        other.release();
        // Nothing of ours holds a lock any more: a writer gets in at once.
        arvelin::test::runSql(db, "BEGIN IMMEDIATE; COMMIT;");
        EXPECT_EQ(arvelin::test::selectColumn(db, "SELECT ID || ':' || VKONTO FROM DIFF_VKONTO"), (Column{"1:old"}));
        EXPECT_TRUE(session.CloseSession());
        // Read a second time because closing the session could still commit or undo work left
        // pending; the old row has to survive that too.
        EXPECT_EQ(arvelin::test::selectColumn(db, "SELECT ID || ':' || VKONTO FROM DIFF_VKONTO"), (Column{"1:old"}));
    }
}
