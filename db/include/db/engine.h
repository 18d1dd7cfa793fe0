// What the tool does differently per database engine, one description per
// engine, chosen by the name the driver reports (SQL_DBMS_NAME). The ODBC
// layer (odbc.h) and the session know no engine; whatever differs between
// engines is decided here and nowhere else.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace arvelin::db {

class Connection;

// What a row that the database rejects inside a parameter array does to the
// work around it.
enum class ArrayRejection {
    RowAlone,          // only that row is left out; the rows before and after it are stored
    UndoesOtherRows,   // the driver may roll back rows of the array or the whole
                       // transaction: store everything again, one row per execute
};

struct Engine {
    // As the driver reports it; empty for the description of an engine the
    // tool has not been tested on.
    std::string_view name = {};
    // CREATE TABLE DIFF_VKONTO: ID numbers the rows from 1 in storing order,
    // VKONTO holds the key text exactly, and equal keys compare equal only
    // when every byte is equal (case and accents count).
    std::string_view createDiffTable = {};
    // An index on DIFF_VKONTO.VKONTO, made after the rows are in, so the
    // target query does not scan the table once per joined row.
    std::string_view indexDiffTable = {};
    // Whether the keys are stored through parameter arrays (where the driver
    // also supports them) instead of one execute per key.
    bool parameterArrays = false;
    std::size_t rowsPerArray = 2000;
    ArrayRejection arrayRejection = ArrayRejection::UndoesOtherRows;
    // Above 1: the keys are stored this many per INSERT statement, one bound
    // parameter per row of its VALUES list. Only for an engine that undoes
    // such a statement whole when it refuses one of its rows (the rows of a
    // refused statement are then stored again one per statement; where
    // arrayRejection says the driver may undo more, all keys are).
    std::size_t rowsPerInsert = 1;
    // Whether result columns are bound to buffers the fetch fills, instead
    // of each value being asked for on its own. Needs a driver that also
    // answers SQLGetData on a bound column (for the rest of a long text),
    // from the start of the value.
    bool bindColumns = false;
    // Connection-string keywords (";"-separated) that make the engine's
    // driver hand over a result a bounded number of rows at a time, as it
    // reads it, instead of copying the whole result into memory when the
    // query runs. The tool adds them to every connection string it builds,
    // after the data source, so they hold whatever the data source file
    // says; empty where the driver streams anyway or cannot at all.
    std::string_view streamingKeywords = {};
    // What the target channel's connection string takes in place of
    // streamingKeywords, where the driver streams the key lists soundly but
    // not the target rows; empty: the same keywords.
    std::string_view targetChannelKeywords = {};
    // A query listing the errors the server reported for the last result
    // (level, code, message), asked on every connection each time a result
    // has given its last row: a driver that reads results as it goes may
    // end one at a server error as though its rows had run out. Empty where
    // the driver reports such an error itself.
    std::string_view resultErrors = {};
    // A statement run on each key channel as soon as it connects, for what
    // a key query read as a stream needs of the engine (planned for reading
    // all of its rows, a result left half-read until "Check"); empty where
    // there is none.
    std::string_view prepareKeyChannels = {};
    // Rows the key channels fetch per call into bound row arrays, where the
    // key column is text; 1: one row per fetch. A key longer than its slot
    // is read again from its row of the block where the driver can position
    // there, else the list is read again from its start, one row per fetch.
    std::size_t keyRowsPerFetch = 1;
    // Whether a key longer than its slot may be read again from its row of
    // a block (SQLSetPos, then SQLGetData), where the driver says it can
    // (SQL_GD_BLOCK); false: the list is read again from its start instead.
    bool rereadsKeysInBlocks = true;
    // Where DROP and CREATE TABLE commit the transaction at once, the keys
    // go to this work table first, which replaces DIFF_VKONTO (renamed to
    // DIFF_VKONTO_OLD, then dropped) only once it is complete, so a store
    // that fails leaves the earlier table. Empty: DIFF_VKONTO is dropped and
    // filled in one transaction.
    std::string_view workTable = {};
    std::string_view replaceDiffTable = {};   // work table in, DIFF_VKONTO out to DIFF_VKONTO_OLD
    std::string_view renameWorkTable = {};    // work table in where there is no DIFF_VKONTO
    // A statement that limits how long a statement waits for another
    // session's lock, "{}" standing for the number of seconds: the key
    // queries have no statement time limit, and on some engines the target
    // channel's does not cover a lock on a table definition. Empty where the
    // data source's own setting limits the wait (SQLite's Timeout).
    std::string_view limitLockWaits = {};
    // The engine's own form of the target query, where the join must say
    // how the keys compare; empty: the query as written (kTargetQuery). Its
    // result columns and their order are the same. "{match}" stands for the
    // join condition that fits the user's key column (keyMatch,
    // integerKeyMatch, decimalKeyMatch or floatKeyMatch).
    std::string_view targetQuery = {};
    // A join condition true exactly when EVERFKKVKPBUT000.VKONTO, as the text
    // the key lists read of it, equals DIFF_VKONTO.VKONTO byte for byte,
    // whatever the column's type and collation. The key lists show a number
    // with a fraction without trailing zeros and with the tool's decimal
    // separator, for which "{point}" stands: integerKeyMatch is the
    // condition for a column they read as an integer, decimalKeyMatch for
    // one they read as an exact decimal, floatKeyMatch for one they read as
    // a floating-point number, keyMatch for any other column (and for those
    // three where they are empty).
    std::string_view keyMatch = {};
    std::string_view integerKeyMatch = {};
    std::string_view decimalKeyMatch = {};
    std::string_view floatKeyMatch = {};
    // A query for the character set and the collation of
    // EVERFKKVKPBUT000.VKONTO (one row, two columns), and a form of the
    // target query in which "{charset}" and "{collation}" stand for them, so
    // the engine can find the partners of each key through an index on that
    // column. Used instead of targetQuery, for a column that keyMatch
    // pairs, where the query answers with one row of plain names.
    std::string_view keyColumnCollation = {};
    std::string_view targetQueryInKeyCollation = {};
    // A statement run on the target channel as soon as it connects, where
    // the engine's own default would make the target query slow; empty where
    // there is none.
    std::string_view prepareTargetChannel = {};
    // The connection-string keyword by which the engine's driver limits the
    // wait for the database to answer a connect, for a driver that does not
    // take SQL_ATTR_LOGIN_TIMEOUT; empty where that attribute works.
    std::string_view loginTimeoutKeyword = {};
    // Whether a text value holding a NUL character is stored and read back
    // whole. Where it is not, the driver or the engine silently keeps what
    // stands before the NUL, so such a key is refused as data instead.
    bool textHoldsNul = false;
    // Whether the driver lets another thread cancel (SQLCancel) a call that
    // runs on one of its statements. Where it cannot, and the engine has no
    // stopStatement either, a stopped statement ends by itself: a wait for a
    // lock when its limit runs out.
    bool cancelsFromAnotherThread = true;
    // Where the driver cannot, but the engine can stop a statement from a
    // connection of its own: a query giving the connection's number on the
    // server (asked once it connects), and the statement that stops what runs
    // under the number that stands for "{}". Empty where there is none.
    std::string_view connectionNumberQuery = {};
    std::string_view stopStatement = {};
    // Process-wide settings of the engine's client library that take effect
    // only before its first use; nullptr when there are none. False when the
    // library was in use already and kept its defaults.
    bool (*beforeFirstConnection)() = nullptr;
};

// The description for the engine the driver names `dbmsName` (any case);
// an engine the tool does not know gets the Access dialect, the original
// home of the statements, with one execute per key.
const Engine& engineNamed(std::string_view dbmsName);

// The description for the engine a connection reaches, by the name its
// driver gave when it connected.
const Engine& engineOf(const Connection& connection);

// Runs every engine's beforeFirstConnection once per process; the session
// calls it before it connects for the first time. False when a library kept
// its defaults because something in the process had used it before: the tool
// works all the same, only slower. Every later call gives the same answer.
bool prepareEngineLibraries();

// The engine's limitLockWaits for `seconds`; empty when it has none.
std::string lockWaitLimit(const Engine& engine, unsigned seconds);

// What the connection string adds to the data source so that a connect waits
// at most `loginTimeoutSeconds` for an answer, whatever the data source file
// says: each known engine's loginTimeoutKeyword with the limit
// (";CONN_TIMEOUT=20"). The engine is not known before the connect; drivers
// ignore a keyword they do not know.
std::string loginTimeoutSettings(unsigned loginTimeoutSeconds);

// What the connection string adds to the data source so that every known
// engine's driver reads results as a stream: each engine's
// streamingKeywords (";StepAPI=1;UseDeclareFetch=1;Fetch=10000;..."). As above,
// the engine is not known before the connect and drivers ignore keywords
// they do not know; the known engines' keywords do not overlap. For the
// target channel an engine's targetChannelKeywords stand in for its own.
std::string streamingSettings(bool targetChannel = false);

}  // namespace arvelin::db
