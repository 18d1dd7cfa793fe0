// A small key database: EVERFKKVKPBUT000 and ERDK_VAL with the two grouping
// views the tool reads, plus a "Quelmara.dsn" pointing at it.
#pragma once

#include "fixture.h"

#include <optional>
#include <string>
#include <vector>

namespace arvelin::test {

using Keys = std::vector<std::optional<std::string>>;

inline std::string sqlLiteral(const std::optional<std::string>& v) {
    if (!v) return "NULL";
    std::string out = "'";
    for (char c : *v) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// Views keep the rows in insertion order (no GROUP BY), so tests control the
// delivery order; `withSecondView` false leaves the second query out;
// `stepwise` as for makeDsn().
inline std::filesystem::path makeKeyDatabase(const std::filesystem::path& dir, const Keys& first,
                                             const Keys& second, bool withSecondView = true, bool stepwise = true) {
    const auto db = dir / "keys.sqlite";
    std::string sql =
        "CREATE TABLE EVERFKKVKPBUT000 (VKONTO TEXT, NAME TEXT, ID INTEGER);"
        "CREATE TABLE ERDK_VAL (VKONT TEXT);"
        "CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT VKONTO FROM EVERFKKVKPBUT000 ORDER BY rowid;";
    if (withSecondView) sql += "CREATE VIEW ERDK_VAL_VKONT_GROUP_VKONT AS SELECT VKONT FROM ERDK_VAL ORDER BY rowid;";
    int id = 0;
    for (const auto& k : first)
        sql += "INSERT INTO EVERFKKVKPBUT000 VALUES (" + sqlLiteral(k) + ", 'n', " + std::to_string(++id) + ");";
    for (const auto& k : second) sql += "INSERT INTO ERDK_VAL VALUES (" + sqlLiteral(k) + ");";
    runSql(db, "BEGIN;" + sql + "COMMIT;");
    return makeDsn(dir, db, stepwise);
}

}  // namespace arvelin::test
