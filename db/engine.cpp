#include "db/engine.h"

#include "db/odbc.h"

#ifndef _WIN32
#include <sqlite3.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace arvelin::db {

namespace {

#ifndef _WIN32
// The SQLite ODBC driver shares the process's SQLite library, which takes
// these only before its first use (later they fail with SQLITE_MISUSE and
// change nothing). Its memory statistics take one process-wide lock on every
// allocation, which makes two connections read one after the other even on
// two threads; nothing in the tool reads them. And each connection of the
// tool is used by one thread at a time, so SQLite's lock around every call on
// a connection only costs time: about a third of the CPU time of reading both
// key lists. The driver opens its connections without asking for a locking
// mode of its own, so they take this one. On Windows the driver is a DLL with
// its own SQLite, out of our reach.
bool configureSqliteLibrary() {
    const bool noStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    const bool noConnectionLocks = sqlite3_config(SQLITE_CONFIG_MULTITHREAD) == SQLITE_OK;
    return noStatistics && noConnectionLocks;
}
#endif

// SQLite stores a number as an integer or a real whatever the column's type
// (a NUMERIC column, which the key lists read as floating point, holds
// whole numbers as integers). A real's text has a point where the key lists
// have the tool's decimal separator, and a whole real (123.0 in a REAL
// column) they show as an integer. A value that is no number stays text,
// points and all.
constexpr std::string_view kSqliteNumberKeyMatch =
    "CASE typeof(EVERFKKVKPBUT000.VKONTO) WHEN 'real' THEN "
    "CASE WHEN EVERFKKVKPBUT000.VKONTO = CAST(EVERFKKVKPBUT000.VKONTO AS INTEGER) "
    "THEN CAST(CAST(EVERFKKVKPBUT000.VKONTO AS INTEGER) AS TEXT) "
    "ELSE replace(CAST(EVERFKKVKPBUT000.VKONTO AS TEXT), '.', '{point}') END "
    "ELSE CAST(EVERFKKVKPBUT000.VKONTO AS TEXT) END COLLATE BINARY = DIFF_VKONTO.VKONTO";

const std::array<Engine, 3> kKnownEngines = {{
    {
        .name = "SQLite",
        .createDiffTable = "CREATE TABLE DIFF_VKONTO (ID INTEGER PRIMARY KEY AUTOINCREMENT, VKONTO TEXT)",
        .indexDiffTable = "CREATE INDEX DIFF_VKONTO_VKONTO ON DIFF_VKONTO (VKONTO)",
        // The driver stops at the first rejected row of an array, drops the
        // rest without saying so, and is no faster than single executes.
        .parameterArrays = false,
        // A refused multi-row statement is undone whole and nothing else.
        .arrayRejection = ArrayRejection::RowAlone,
        // Most of the cost of an execute is the driver's and the driver
        // manager's, not the row's: many rows per statement store the keys
        // three times faster. A statement that fails is undone whole.
        // 250 rows stay below the lowest limits SQLite builds have had on
        // parameters (999) and on rows of a VALUES list (500); more rows
        // per statement gain next to nothing.
        .rowsPerInsert = 250,
        // A value asked for on its own passes the driver manager and the
        // driver's checks each time; bound, it is one copy per fetch.
        .bindColumns = true,
        // Without StepAPI=1 (a data source written by hand rarely has it)
        // the driver runs the whole query when it is opened and keeps every
        // row in memory until the result is closed: both key lists copied
        // once more, about 50 bytes a key. Stepped, it holds one row.
        .streamingKeywords = "StepAPI=1",
        // One fetch per row costs the driver manager's and the driver's
        // checks on every key; a block of 1,000 keys is one call. The driver
        // cannot read a value again from a row of a block (its
        // SQL_GETDATA_EXTENSIONS lacks SQL_GD_BLOCK), so a list holding a
        // key longer than its slot (127 characters) is read again from its
        // start, one row per fetch: keys are a few dozen characters at most.
        .keyRowsPerFetch = 1000,
        // A plain "=" compares in the collation of the user's column (NOCASE
        // pairs k1 with K1, RTRIM "K-PAD " with K-PAD) and with its affinity
        // (an INTEGER column takes the key 0123 for the number 123). The
        // column as text, in BINARY, is what the key lists read; a CAST keeps
        // the column's collation, hence the COLLATE. DIFF_VKONTO's index is
        // in BINARY too: each row of EVERFKKVKPBUT000 still finds its keys
        // through it.
        .targetQuery = "SELECT * FROM EVERFKKVKPBUT000 RIGHT JOIN DIFF_VKONTO ON {match} "
                       "ORDER BY EVERFKKVKPBUT000.VKONTO",
        .keyMatch = "CAST(EVERFKKVKPBUT000.VKONTO AS TEXT) COLLATE BINARY = DIFF_VKONTO.VKONTO",
        .decimalKeyMatch = kSqliteNumberKeyMatch,
        .floatKeyMatch = kSqliteNumberKeyMatch,
        // The target query looks up the stored keys for every row of
        // EVERFKKVKPBUT000 and sorts what it joins; in SQLite's default
        // 2 MB page cache it reads the same pages from the file again and
        // again, a third of its time spent in system calls. 64 MB keep them.
        .prepareTargetChannel = "PRAGMA cache_size = -65536",
        // Its SQLCancel frees the statement's result on the calling thread
        // while the statement still runs on its own, and it does not end a
        // wait for a lock (the driver's busy handler resumes waiting). A lock
        // wait ends with the data source's Timeout instead.
        .cancelsFromAnotherThread = false,
#ifndef _WIN32
        .beforeFirstConnection = configureSqliteLibrary,
#endif
    },
    {
        .name = "PostgreSQL",
        .createDiffTable = "CREATE TABLE DIFF_VKONTO (ID INTEGER GENERATED ALWAYS AS IDENTITY, VKONTO VARCHAR)",
        .indexDiffTable = "CREATE INDEX DIFF_VKONTO_VKONTO ON DIFF_VKONTO (VKONTO)",
        // Arrays run several times faster than single executes, but the
        // driver sends an array as one INSERT per row, each parsed and run on
        // its own by the server: 1M keys took 25 s, most of it waiting on the
        // server. One INSERT of 1,000 rows is a single statement for the
        // server. A rejected row can make the driver roll back the whole
        // transaction, the new table included, and run the rest in a new one.
        .parameterArrays = true,
        .arrayRejection = ArrayRejection::UndoesOtherRows,
        .rowsPerInsert = 1000,
        // By default the driver reads a whole result into memory before it
        // hands over the first row (about 45 bytes a key, on top of the
        // tool's 16). With a cursor it fetches 10,000 rows at a time: a
        // steady 1-2 MB, at the same speed (fewer rows per fetch cost round
        // trips, more gain nothing). A cursor also runs without the
        // autocommit the key channels have: the driver wraps it in a
        // transaction of its own.
        .streamingKeywords = "UseDeclareFetch=1;Fetch=10000",
        // A cursor is planned for its first tenth of rows unless told
        // otherwise, which can pick a plan that starts sooner but takes
        // longer to the end; the key lists are always read to the end.
        .prepareKeyChannels = "SET cursor_tuple_fraction = 1",
        // Row by row the driver manager's and the driver's own checks cost
        // more than the copy; a block of 1,000 keys is one call.
        .keyRowsPerFetch = 1000,
        // A query waits for a table another session locked for as long as
        // that session keeps it, unless told otherwise.
        .limitLockWaits = "SET lock_timeout = '{}s'",
        // A plain "=" fails for a number column (no operator integer =
        // character varying) and compares in the column's collation, which
        // may ignore case (a nondeterministic ICU collation). As text in "C",
        // the user's key compares byte for byte with the stored one; text
        // drops char(n)'s padding, which the key lists trim as well. The
        // comparison in the column's own collation before it changes nothing
        // (what is equal byte for byte is equal in any collation) but lets
        // the server pair the keys through the indexes on both key columns
        // (a merge join), where "C" alone would have it read all of
        // EVERFKKVKPBUT000 even for a few keys.
        .targetQuery = "SELECT * FROM EVERFKKVKPBUT000 RIGHT JOIN DIFF_VKONTO ON {match} "
                       "ORDER BY EVERFKKVKPBUT000.VKONTO",
        .keyMatch = "CAST(EVERFKKVKPBUT000.VKONTO AS TEXT) = DIFF_VKONTO.VKONTO "
                    "AND CAST(EVERFKKVKPBUT000.VKONTO AS TEXT) COLLATE \"C\" = DIFF_VKONTO.VKONTO",
        // numeric(12,2) gives 123.00 where the key lists read 123, and a
        // point where they have the tool's decimal separator (trim_scale:
        // PostgreSQL 13 on).
        .decimalKeyMatch = "replace(CAST(trim_scale(EVERFKKVKPBUT000.VKONTO) AS TEXT), '.', '{point}') "
                           "COLLATE \"C\" = DIFF_VKONTO.VKONTO",
        // The driver's SQLCancel reaches the server only while an execute
        // runs; the fetch of a later block of a cursor, which may wait on
        // the server as long as the execute, it leaves alone. The server
        // cancels whatever the connection runs when another connection asks.
        .cancelsFromAnotherThread = false,
        .connectionNumberQuery = "SELECT pg_backend_pid()",
        .stopStatement = "SELECT pg_cancel_backend({})",
    },
    {
        .name = "MariaDB",
        // AUTO_INCREMENT numbers from 1 in a new table. The server's default
        // collations ignore case (AbC-1 = abc-1), and its _bin collations
        // ignore trailing blanks (K-PAD = 'K-PAD '); a binary NO PAD one
        // compares every byte. VARCHAR rather than TEXT keeps the join in
        // memory; 16000 characters is as long as a row allows.
        .createDiffTable = "CREATE TABLE DIFF_VKONTO (ID INTEGER NOT NULL AUTO_INCREMENT PRIMARY KEY, "
                           "VKONTO VARCHAR(16000) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin)",
        // An index holds at most 3072 bytes of a key: the first 255
        // characters find the row, the join compares the whole key.
        .indexDiffTable = "CREATE INDEX DIFF_VKONTO_VKONTO ON DIFF_VKONTO (VKONTO(255))",
        .parameterArrays = true,
        // An array is one bulk insert to the server, which reserves
        // AUTO_INCREMENT numbers for it in batches of 1, 2, 4, ... and drops
        // the rest of the last batch: after 2000 rows the next array would
        // start at ID 2048. 2047 rows use every number reserved. (Should a
        // server still leave gaps, the keys are stored again one by one.)
        .rowsPerArray = 2047,
        .arrayRejection = ArrayRejection::RowAlone,
        // By default the driver stores every result whole in its client
        // library before the execute returns (mysql_stmt_store_result), so
        // the key lists and the target rows are held there once more while
        // they are read (about 34 bytes a key). From 3.1.17 on, a forward-only
        // statement on a connection with NO_CACHE=1 reads its result from the
        // server as it is fetched instead; earlier versions (Debian 12 has
        // 3.1.15) ignore NO_CACHE and still store. With those, the start-up
        // check, which opens the first key query for start-up to read on,
        // receives the whole first list before it can tell that the query
        // runs: the same wait start-up had after the check before, once
        // instead of twice for a grouped view, which MariaDB computes whole
        // into a temporary table however few rows are asked for.
        .streamingKeywords = "FORWARDONLY=1;NO_CACHE=1",
        // Streamed, the target rows (3.1.19 measured, 1.5M rows of seven
        // columns) failed at row 974,056 with the client library's
        // CR_NO_DATA (2051: no row fetched for the column asked for); stored
        // whole they are read in full. Said here, NO_CACHE=0 also holds over
        // a NO_CACHE=1 in the data source.
        .targetChannelKeywords = "NO_CACHE=0",
        // Streaming, the driver (3.1.19 measured) takes an error the server
        // sends in place of a row for the end of the result: a key query
        // failing at its 25,000th row gave 24,999 keys and no error. The
        // server still lists the error for that statement.
        .resultErrors = "SHOW ERRORS",
        // A streamed result that waits for "Check" after start-up leaves the
        // server unable to send the rest: after net_write_timeout (60 s by
        // default) it would drop the connection. A year is its highest value.
        .prepareKeyChannels = "SET SESSION net_write_timeout = 31536000",
        // A block of 1,000 keys is one call instead of 1,000.
        .keyRowsPerFetch = 1000,
        // The driver (3.1.15 measured) says it reads a value again on any
        // row of a block, but after SQLSetPos to a row it hands over the
        // block's last row.
        .rereadsKeysInBlocks = false,
        // DROP, CREATE and RENAME TABLE commit at once: DIFF_VKONTO is
        // replaced only by a complete table.
        .workTable = "DIFF_VKONTO_NEW",
        .replaceDiffTable = "RENAME TABLE DIFF_VKONTO TO DIFF_VKONTO_OLD, DIFF_VKONTO_NEW TO DIFF_VKONTO",
        .renameWorkTable = "RENAME TABLE DIFF_VKONTO_NEW TO DIFF_VKONTO",
        // A wait for a lock on a table definition lasts a year by default.
        .limitLockWaits = "SET SESSION lock_wait_timeout = {}",
        // EVERFKKVKPBUT000.VKONTO may have any character set and collation.
        // Compared as written, two different binary collations of one
        // character set are refused ("Illegal mix of collations"), and the
        // user's _bin or case-insensitive collation could pair keys that
        // differ. Named explicitly, the key's own collation decides and the
        // user's column is converted to it: exact for any text column.
        .targetQuery = "SELECT * FROM EVERFKKVKPBUT000 RIGHT JOIN DIFF_VKONTO ON {match} "
                       "ORDER BY EVERFKKVKPBUT000.VKONTO",
        .keyMatch = "EVERFKKVKPBUT000.VKONTO = DIFF_VKONTO.VKONTO COLLATE utf8mb4_nopad_bin",
        // A number column compared with the key as written compares numbers:
        // 0123 and 123.0 would pair with 123, 1,5 would miss 1.50. So the
        // column's value is written as the key lists read it and compared
        // byte for byte. The first comparison, a number with the key's text,
        // is true for every exact partner (the key's text is that very
        // value) and lets the server find the candidates of each key through
        // an index on the user's column. "+ 0" and SIGNED drop a ZEROFILL
        // column's leading zeros, which the key lists do not show.
        .integerKeyMatch = "EVERFKKVKPBUT000.VKONTO = DIFF_VKONTO.VKONTO "
                           "AND CAST(CAST(EVERFKKVKPBUT000.VKONTO AS SIGNED) AS CHAR CHARACTER SET utf8mb4) "
                           "COLLATE utf8mb4_nopad_bin = DIFF_VKONTO.VKONTO",
        // A decimal's text keeps the column's scale (1.50, 123.00), which
        // the key lists drop with its trailing zeros and the point left
        // alone; a scale of 0 has no point, and its zeros stay.
        .decimalKeyMatch =
            "EVERFKKVKPBUT000.VKONTO = REPLACE(DIFF_VKONTO.VKONTO, '{point}', '.') "
            "AND REPLACE(IF(LOCATE('.', CAST(EVERFKKVKPBUT000.VKONTO + 0 AS CHAR CHARACTER SET utf8mb4)) = 0, "
            "CAST(EVERFKKVKPBUT000.VKONTO + 0 AS CHAR CHARACTER SET utf8mb4), "
            "TRIM(TRAILING '.' FROM TRIM(TRAILING '0' FROM "
            "CAST(EVERFKKVKPBUT000.VKONTO + 0 AS CHAR CHARACTER SET utf8mb4)))), '.', '{point}') "
            "COLLATE utf8mb4_nopad_bin = DIFF_VKONTO.VKONTO",
        // The driver hands over a FLOAT as the single-precision number it
        // is, which the key lists show with all the digits a double needs
        // (1.100000023841858): that is the column as DOUBLE. The server and
        // the key lists both write the shortest digits that give the number
        // back, in plain notation from 1e-7 up to 1e15; below, the server
        // still writes 0.000000015 where the key lists write 1,5e-08, and
        // from 1e15 on it writes 1e15 where they write 1000000000000000.
        // Those numbers pair with no key at all: a missed partner rather
        // than a wrong one.
        .floatKeyMatch = "EVERFKKVKPBUT000.VKONTO = REPLACE(DIFF_VKONTO.VKONTO, '{point}', '.') "
                         "AND CASE WHEN EVERFKKVKPBUT000.VKONTO = 0 THEN '0' "
                         "WHEN ABS(EVERFKKVKPBUT000.VKONTO) >= 1e-7 AND ABS(EVERFKKVKPBUT000.VKONTO) < 1e15 "
                         "THEN REPLACE(CAST(CAST(EVERFKKVKPBUT000.VKONTO AS DOUBLE) AS CHAR CHARACTER SET utf8mb4), "
                         "'.', '{point}') END COLLATE utf8mb4_nopad_bin = DIFF_VKONTO.VKONTO",
        // The server reads DIFF_VKONTO row by row and looks up the rows of
        // each key, through an index on the user's column only where the
        // comparison is in that column's character set: with the form above
        // a utf8mb4 column, but not a latin1 or utf8mb3 one, whose every row
        // would be compared with every key (hours for a million keys). So
        // the key, converted to the column's own character set and
        // collation, finds the candidates through that index, and the exact
        // comparison picks the partners among them. Whatever is exactly
        // equal is equal in the column's collation too; a key the conversion
        // changes (a character the set lacks becomes '?') has no exact
        // partner in such a column anyway.
        .keyColumnCollation = "SELECT CHARACTER_SET_NAME, COLLATION_NAME FROM information_schema.COLUMNS "
                              "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'EVERFKKVKPBUT000' "
                              "AND COLUMN_NAME = 'VKONTO'",
        .targetQueryInKeyCollation =
            "SELECT * FROM EVERFKKVKPBUT000 RIGHT JOIN DIFF_VKONTO ON "
            "EVERFKKVKPBUT000.VKONTO = CONVERT(DIFF_VKONTO.VKONTO USING {charset}) COLLATE {collation} "
            "AND EVERFKKVKPBUT000.VKONTO = DIFF_VKONTO.VKONTO COLLATE utf8mb4_nopad_bin "
            "ORDER BY EVERFKKVKPBUT000.VKONTO",
        // The driver keeps SQL_ATTR_LOGIN_TIMEOUT without handing it to its
        // client library, which then waits for the server's greeting as long
        // as the socket lets it. CONN_TIMEOUT limits the connect and every
        // read and write of the handshake.
        .loginTimeoutKeyword = "CONN_TIMEOUT",
        // The driver's SQLCancel (3.1) unlocks the connection's lock, which
        // the thread running the statement holds, and then lets further
        // calls close the running statement under that thread's feet. What
        // it does to stop the statement, a KILL QUERY from a connection of
        // its own, the tool does itself.
        .textHoldsNul = true,
        .cancelsFromAnotherThread = false,
        .connectionNumberQuery = "SELECT CONNECTION_ID()",
        .stopStatement = "KILL QUERY {}",
    },
}};

// Microsoft Access and engines that speak its dialect.
const Engine kOtherEngine = {
    .createDiffTable = "CREATE TABLE DIFF_VKONTO (ID COUNTER, VKONTO CHAR)",
    .indexDiffTable = "CREATE INDEX DIFF_VKONTO_VKONTO ON DIFF_VKONTO (VKONTO)",
};

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

const Engine& engineNamed(std::string_view dbmsName) {
    for (const Engine& e : kKnownEngines)
        if (sameName(e.name, dbmsName)) return e;
    return kOtherEngine;
}

const Engine& engineOf(const Connection& connection) { return engineNamed(connection.dbmsName()); }

std::string lockWaitLimit(const Engine& engine, unsigned seconds) {
    std::string statement(engine.limitLockWaits);
    if (const auto at = statement.find("{}"); at != std::string::npos) statement.replace(at, 2, std::to_string(seconds));
    return statement;
}

std::string loginTimeoutSettings(unsigned loginTimeoutSeconds) {
    std::string settings;
    if (loginTimeoutSeconds == 0) return settings;
    for (const Engine& e : kKnownEngines)
        if (!e.loginTimeoutKeyword.empty())
            settings.append(";").append(e.loginTimeoutKeyword).append("=").append(std::to_string(loginTimeoutSeconds));
    return settings;
}

std::string streamingSettings(bool targetChannel) {
    std::string settings;
    for (const Engine& e : kKnownEngines) {
        const std::string_view keywords =
            targetChannel && !e.targetChannelKeywords.empty() ? e.targetChannelKeywords : e.streamingKeywords;
        if (!keywords.empty()) settings.append(";").append(keywords);
    }
    return settings;
}

bool prepareEngineLibraries() {
    static const bool prepared = [] {
        bool all = true;
        for (const Engine& e : kKnownEngines)
            if (e.beforeFirstConnection) all = e.beforeFirstConnection() && all;
        return all;
    }();
    return prepared;
}

}  // namespace arvelin::db
