/*
 * Stores texts of chosen lengths in a table and reads them back twice through the same view: once
 * as a key list, once as a result table. Both results are compared with the stored values by
 * position, so a text cut short, altered or moved by either reader fails the test at its index.
 */
#include "compare/key_list.h"
#include "db/result_table.h"
#include "db/session.h"
#include "fixture.h"
#include "workflow/key_loading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using arvelin::compare::KeyList;
using arvelin::workflow::LoadKeys;

TEST(LoadKeys, ReadsLongValuesWholeAsTheTargetTableDoes) {
    // Values around the first pieces either reader asks for (32 and 256
    // bytes), two-byte characters across them, and one of 70,000 bytes; the
    // keys and the target data window read them through the same routine.
    using arvelin::test::runSql;
    arvelin::test::TempDir dir;
    const auto db = dir.path / "keys.sqlite";
    std::vector<std::string> values;
    for (std::size_t n : {30u, 31u, 32u, 33u, 255u, 256u, 257u, 70000u}) {
        // The last byte differs from the filler, so a lost or overwritten end shows up even where
        // the length is right.
        std::string v(n - 1, 'k');
        v += 'Z';
        values.push_back(v);
        std::string wide;
        while (wide.size() < n) wide += "\xc3\xa4";   // "ä"
        values.push_back(wide);
    }
    std::string sql = "CREATE TABLE T (VKONTO TEXT);";
    for (const auto& v : values) sql += "INSERT INTO T VALUES ('" + v + "');";
    // The view keeps insertion order and repeated values: 31 and 32 both give a wide text of 32
    // bytes, and index i must still match.
    runSql(db, sql + "CREATE VIEW V AS SELECT VKONTO FROM T ORDER BY rowid;");
    arvelin::db::Session session(arvelin::test::makeDsn(dir.path, db).string());

    session.OpenChannel(arvelin::db::ChannelId::FirstKeys, "SELECT * FROM V");
    KeyList keys;
    LoadKeys(session.channel(arvelin::db::ChannelId::FirstKeys), "VKONTO", keys);
    session.OpenChannel(arvelin::db::ChannelId::Target, "SELECT * FROM V");
    const auto table = arvelin::db::ResultTable::fetch(session.channel(arvelin::db::ChannelId::Target).statement());

    ASSERT_EQ(keys.size(), values.size());
    ASSERT_EQ(table.rowCount(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(keys.at(i), values[i]) << "key " << i;
        EXPECT_EQ(table.text(i, 0), values[i]) << "row " << i;
    }
}
