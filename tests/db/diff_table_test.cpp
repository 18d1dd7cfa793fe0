#include "db/diff_table.h"

#include "tests/support/fixture.h"

#include <gtest/gtest.h>

using namespace arvelin::db;

TEST(DiffTable, CounterColumnPerEngine) {
    struct Case { const char* dbms; const char* create; };
    for (const Case& c : {
             Case{"SQLite", "CREATE TABLE DIFF_VKONTO (ID INTEGER PRIMARY KEY AUTOINCREMENT, VKONTO TEXT)"},
             Case{"PostgreSQL", "CREATE TABLE DIFF_VKONTO (ID INTEGER GENERATED ALWAYS AS IDENTITY, VKONTO VARCHAR)"},
             Case{"ACCESS", "CREATE TABLE DIFF_VKONTO (ID COUNTER, VKONTO CHAR)"},
         })
        EXPECT_EQ(createDiffTableStatement(c.dbms), c.create) << c.dbms;
}

TEST(DiffTable, ReportNamesWhatWasNotStored) {
    StoreOutcome all;
    all.stored = 5;
    EXPECT_TRUE(describe(all).text.empty());

    StoreOutcome some;
    some.stored = 5;
    some.rejected = 2;
    some.firstRejection = OdbcError("inserting a key", {{"23000", 19, "CHECK constraint failed: VKONTO"}});
    const StoreReport r = describe(some);
    EXPECT_EQ(r.text, "2 of 7 difference keys were not stored in DIFF_VKONTO.");
    EXPECT_NE(r.detail.find("CHECK constraint failed"), std::string::npos);

    StoreOutcome none;
    none.tableFailure = OdbcError("creating DIFF_VKONTO", {{"HY000", 1, "table DIFF_VKONTO already exists"}});
    EXPECT_EQ(describe(none).text, "The difference keys were not stored in DIFF_VKONTO.");
}

TEST(DiffTable, StoresIntoAFreshTableInOneTransaction) {
    arvelin::test::TempDir dir;
    const auto db = dir.path / "t.sqlite";
    arvelin::test::runSql(db, "CREATE TABLE DIFF_VKONTO (OLD TEXT); INSERT INTO DIFF_VKONTO VALUES ('old');");
    Session session(arvelin::test::makeDsn(dir.path, db).string());
    const std::vector<std::string> keys = {"B", "B", "A", "B"};
    const StoreOutcome out = storeDifferenceKeys(session, keys.size(), [&](std::size_t r) -> std::string_view {
        return keys[r - 1];
    });
    EXPECT_FALSE(out.tableFailure);
    EXPECT_EQ(out.stored, 3u);
    // Nothing is visible to another connection before the commit.
    EXPECT_EQ(arvelin::test::selectColumn(db, "SELECT OLD FROM DIFF_VKONTO"),
              (std::vector<std::optional<std::string>>{"old"}));
    ASSERT_TRUE(session.CloseSession());
    EXPECT_EQ(arvelin::test::selectColumn(db, "SELECT ID || ':' || VKONTO FROM DIFF_VKONTO ORDER BY ID"),
              (std::vector<std::optional<std::string>>{"1:B", "2:A", "3:B"}));
    // The target query needs the key index to avoid a scan per joined row.
    EXPECT_EQ(arvelin::test::selectColumn(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                              "tbl_name = 'DIFF_VKONTO' AND sql LIKE '%(VKONTO)%'"),
              (std::vector<std::optional<std::string>>{"DIFF_VKONTO_VKONTO"}));
}
