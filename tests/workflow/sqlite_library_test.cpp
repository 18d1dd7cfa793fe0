// The SQLite library as the tool runs it: told before its first use that
// each connection is used by one thread at a time. Checked in a process
// started afresh, since a process that used SQLite before (the other tests
// make their databases through it) keeps the library's defaults.
#include "compare/key_list.h"
#include "db/engine.h"
#include "db/session.h"
#include "fixture.h"
#include "workflow/key_loading.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using arvelin::compare::KeyList;

// Everything the check needs, released before the process ends; the cause of
// a failure goes to stderr.
bool checkTheToolsSqlite() {
    if (!arvelin::db::prepareEngineLibraries()) {
        std::fputs("the library kept its defaults\n", stderr);
        return false;
    }
    sqlite3* probe = nullptr;
    sqlite3_open_v2(":memory:", &probe, SQLITE_OPEN_READWRITE, nullptr);
    const bool unlocked = probe && sqlite3_db_mutex(probe) == nullptr;
    sqlite3_close(probe);
    if (!unlocked) {
        std::fputs("a connection still takes a lock on every call\n", stderr);
        return false;
    }

    // Both key lists read at once, each through a connection of the driver
    // of its own, on two threads: long enough for the reads to overlap.
    arvelin::test::TempDir dir;
    const auto db = dir.path / "keys.sqlite";
    std::vector<std::string> first, second;
    std::string sql = "CREATE TABLE A (VKONTO TEXT); CREATE TABLE B (VKONT TEXT); BEGIN;";
    for (int i = 0; i < 200000; ++i) {
        first.push_back(std::to_string(i * 3).insert(0, 1, 'A'));
        second.push_back(std::to_string(i * 7).insert(0, 1, 'B'));
        sql += "INSERT INTO A VALUES ('" + first.back() + "'); INSERT INTO B VALUES ('" + second.back() + "');";
    }
    arvelin::test::runSql(db, sql + "COMMIT; CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT * FROM A ORDER BY rowid;"
                                    "CREATE VIEW ERDK_VAL_VKONT_GROUP_VKONT AS SELECT * FROM B ORDER BY rowid;");
    arvelin::db::Session session(arvelin::test::makeDsn(dir.path, db).string());
    KeyList ever, erdk;
    std::atomic<std::int64_t> everRead{0}, erdkRead{0};
    arvelin::workflow::loadBothLists(session, ever, erdk, everRead, erdkRead);
    session.CloseSession();
    const auto same = [](const KeyList& list, const std::vector<std::string>& keys) {
        if (list.size() != keys.size()) return false;
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (list.at(i) != keys[i]) return false;
        return true;
    };
    if (!same(ever, first) || !same(erdk, second)) {
        std::fputs("the lists read at once differ from what the tables hold\n", stderr);
        return false;
    }
    return true;
}

TEST(SqliteLibrary, ConnectionsTakeNoLockAndTwoListsReadAtOnceStayExact) {
    // "threadsafe" starts the test program anew for this check alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(checkTheToolsSqlite() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
#endif
