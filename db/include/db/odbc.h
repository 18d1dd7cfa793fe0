// Thin RAII layer over the unixODBC C API: one environment per process,
// connections, statements, values read in pieces, bound parameters. Every failure is an OdbcError carrying all diagnostic records.
#pragma once

#include "db/odbc_api.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace arvelin::db {

struct Diagnostic {
    std::string sqlState;   // five characters, e.g. "HY000"
    long nativeError = 0;
    std::string message;
};

// A failed ODBC call (or a failure of this layer itself, with no records).
class OdbcError : public std::runtime_error {
public:
    OdbcError(std::string context, std::vector<Diagnostic> diagnostics);
    const std::string& context() const { return context_; }
    const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }
    // First SQLSTATE, or empty when there is none.
    std::string sqlState() const;
    // One line per record: "SQLSTATE (native): message"; the context first.
    std::string detail() const;

private:
    std::string context_;
    std::vector<Diagnostic> diagnostics_;
};

// Whether the database refused the value itself (a constraint, a value too
// long or of the wrong kind), not the statement, the table or the connection:
// SQLSTATE classes 22 and 23, and the SQLite driver's codes for the same.
bool isDataRejection(const std::vector<Diagnostic>& diagnostics);

// Whether the statement gave up waiting for another session's lock: lock
// not available, a lock wait that ran out, a deadlock, SQLite's
// SQLITE_BUSY and SQLITE_LOCKED. By SQLSTATE and by each driver's native
// codes, never by a message's words, which the server may give in another
// language.
bool isLock(const std::vector<Diagnostic>& diagnostics);

// Whether the statement was cancelled because its time limit ran out: the
// driver's query time-out (HYT00, HYT01), a server's statement time limit
// (PostgreSQL's statement_timeout, MariaDB's max_statement_time). Such a
// statement may have waited for a lock, or only have been slow: nothing
// tells which.
bool isTimeLimit(const std::vector<Diagnostic>& diagnostics);

// Whether the connection to the database was lost or could not be used any
// more (SQLSTATE class 08, a server shutting down, MariaDB's client codes
// for a server that went away): what the server did with the work it had
// been sent last is then not known.
bool isConnectionLost(const std::vector<Diagnostic>& diagnostics);

// Whether the driver or the database ran out of memory (HY001, SQLite's
// SQLITE_NOMEM).
bool isOutOfMemory(const std::vector<Diagnostic>& diagnostics);

// Reads every diagnostic record of a handle.
std::vector<Diagnostic> readDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

// Throws OdbcError(context, diagnostics) unless rc is SQL_SUCCESS,
// SQL_SUCCESS_WITH_INFO or (when allowNoData) SQL_NO_DATA.
void check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle,
           const char* context, bool allowNoData = false);

class Connection;

// Stops, from another thread, the database work done on the connections that
// watch it. Once it is thrown, every statement on them fails at its next call
// into the driver, and a commit is refused (so closing rolls back); the calls
// running at that moment are cancelled (SQLCancel) on connections that allow
// it. It cannot be reset: it is thrown when the tool is to end. Held in a
// std::shared_ptr by its owner and the connections that watch it; the last
// of them to let go waits for the cancels to end (see stop()).
class StopSwitch {
public:
    StopSwitch() = default;
    // Waits for the cancels' thread: it must not outlive the connections'
    // driver (nor the ODBC environment at the end of the process).
    ~StopSwitch();
    StopSwitch(const StopSwitch&) = delete;
    StopSwitch& operator=(const StopSwitch&) = delete;

    // From any thread. The switch is thrown at once. The cancels run on a
    // thread of their own, so a driver whose cancel must reach a server that
    // no longer answers holds up nobody, and are sent again every 100 ms
    // while a call still runs (one may have started just as the switch was
    // thrown), for at most 10 s. A stop statement's own connection waits at
    // most kStopConnectSeconds for the server (less where the watched
    // connection's own login time-out is shorter).
    void stop();
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }
    // Throws OdbcError "the work was stopped" once thrown.
    void throwIfStopped() const;

    static constexpr unsigned kStopConnectSeconds = 3;

private:
    friend class RunningCall;
    // A call that may be stopped, while it runs: through the driver's
    // SQLCancel on its statement, or by a statement on a connection of its
    // own (`stopWith` on `connectWith`), sent again at most once a second.
    struct Running {
        SQLHSTMT statement;
        const std::string* connectWith;
        const std::string* stopWith;
        unsigned connectSeconds;   // the time-out of that connection's connect
        std::chrono::steady_clock::time_point lastStopped{};
    };
    void enter(SQLHSTMT statement, const Connection& connection);
    void leave(SQLHSTMT statement) noexcept;
    // Cancels every call that runs; false when none did.
    bool cancelRunning();

    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::vector<Running> running_;
    std::mutex cancelling_;          // guards canceller_
    std::thread canceller_;          // the cancels of the last stop(), joined before the next and at the end
    std::atomic<bool> cancelsDone_{true};
};

// The one ODBC 3 environment of the process, made on first use.
class Environment {
public:
    static Environment& instance();
    SQLHENV handle() const { return env_; }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    Environment();
    ~Environment();
    SQLHENV env_ = SQL_NULL_HENV;
};

class Connection {
public:
    Connection() = default;
    ~Connection();  // disconnects without committing (rolls back open work)
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // SQLDriverConnect (the wide one on Windows), no window, SQL_DRIVER_NOPROMPT.
    void connect(const std::string& connectionString);
    // Seconds connect() waits for the database to answer; 0 leaves it to the
    // driver, which may wait for minutes on a server that never answers.
    void setLoginTimeout(unsigned seconds) { loginTimeout_ = seconds; }
    unsigned loginTimeout() const { return loginTimeout_; }
    // Seconds each statement made on this connection from now on may run
    // before the driver cancels it; 0: no limit. Drivers without the
    // feature ignore it.
    void setQueryTimeout(unsigned seconds) { queryTimeout_ = seconds; }
    unsigned queryTimeout() const { return queryTimeout_; }
    bool connected() const { return dbc_ != SQL_NULL_HDBC; }
    // Switching autocommit on commits open work: refused once stopped.
    void setAutocommit(bool on);
    void commit();    // throws on failure (and once stopped); the transaction stays open then
    void rollback();
    // SQLDisconnect + free; never throws. Uncommitted work is rolled back.
    void disconnect() noexcept;
    // The product name the driver reports (SQL_DBMS_NAME), asked once when
    // the connection is made; empty when the driver did not say.
    const std::string& dbmsName() const { return dbmsName_; }
    SQLHDBC handle() const { return dbc_; }
    // Lets `stop` stop the statements of this connection from now on: with
    // `cancellable`, the driver can cancel a running call from another
    // thread; else `stopStatement`, run on a connection of its own made with
    // `connectWith` (to which the stop adds its own login time-out), stops
    // what runs here; else the stop waits for the call to end by itself.
    void watch(std::shared_ptr<StopSwitch> stop, bool cancellable, std::string connectWith = {},
               std::string stopStatement = {});
    const StopSwitch* stopSwitch() const { return stop_.get(); }
    // A query run on this connection each time a result has given its last
    // row, listing errors the server reported for that result (one row per
    // error: level, code, message); a driver that reads a result as it goes
    // may take such an error, sent in place of the next row, for the end of
    // the rows. Empty: the end is taken as the driver reports it.
    void confirmResultEndsWith(std::string query) { resultEndCheck_ = std::move(query); }
    const std::string& resultEndCheck() const { return resultEndCheck_; }

private:
    friend class RunningCall;
    friend class StopSwitch;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    std::string dbmsName_;
    unsigned loginTimeout_ = 0;
    unsigned queryTimeout_ = 0;
    std::shared_ptr<StopSwitch> stop_;
    bool cancellable_ = false;
    std::string connectWith_;
    std::string stopStatement_;
    std::string resultEndCheck_;
};

struct ColumnInfo {
    std::string name;
    SQLSMALLINT sqlType = 0;
    SQLULEN size = 0;
    SQLSMALLINT decimals = 0;
    bool nullable = true;
};

class Statement {
public:
    explicit Statement(Connection& connection);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void prepare(const std::string& sql);
    // Runs the prepared statement. SQL_NO_DATA (a searched update or delete
    // that touched no row) counts as success.
    void execute();
    void execDirect(const std::string& sql);
    // Drops the current result and prepares and runs the prepared statement
    // again, before its first row: a driver reading as it goes (SQLite's)
    // runs a statement prepared once on from where its last result stood.
    // Throws OdbcError when nothing was prepared.
    void runAgain();
    short columnCount();
    std::vector<ColumnInfo> describeColumns();
    // 1-based position of the column with this name (case-insensitive), or 0.
    int findColumn(std::string_view name);
    void closeCursor() noexcept;   // drops a result set, keeps the statement prepared
    // Moves to the first row of the result just run; false when it has none.
    // The next call of next() then stays on that row.
    bool moveToFirstRow();
    // Moves to the next row, one row per call, so a driver that reads the
    // result as it goes never holds more than a row; false after the last.
    bool next();
    // Fetches the next block of rows into the arrays the caller bound
    // (SQL_ATTR_ROW_ARRAY_SIZE); false after the last. Marked as a call that
    // may wait for the database: a driver reading the result as it goes may
    // ask the server for the rows of a later block, and a stop must reach
    // that wait too. Not while the row an open moved to waits to be read.
    bool fetchBlock();
    // Whether the fetch of the current row came with a warning (such as a
    // value cut to its bound buffer), for any of its columns.
    bool rowCameWithInfo() const { return rowWithInfo_; }
    SQLHSTMT handle() const { return stmt_; }
    Connection& connection() const { return *connection_; }

private:
    bool fetchRow();
    // Throws OdbcError when the connection's resultEndCheck() lists an error.
    void confirmEnd();

    Connection* connection_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    bool confirmsEnd_ = true;   // false for the query that confirms an end itself
    std::string prepared_;   // the statement prepare() made, if any
    bool rowWaiting_ = false;   // moveToFirstRow() fetched a row next() has not handed out
    bool rowWithInfo_ = false;
};

// What one piece of a text value holds: `length` bytes of it, and whether
// more of the value follows. Text comes from the driver as SQL_C_CHAR (UTF-8)
// except on Windows, where it comes as SQL_C_WCHAR (UTF-16): the narrow
// calls there hand it over in the ANSI code page, which holds few of the
// characters a name may have. Either way what this layer hands on is UTF-8.
struct TextPiece {
    std::size_t length = 0;
    bool more = false;
};

// The piece that SQLGetData, or a fetch into a bound buffer, put into
// `piece`, which holds up to `capacity` bytes of text and its terminating NUL
// unit; `rc` and `indicator` are what the call returned.
TextPiece textPiece(SQLRETURN rc, SQLLEN indicator, const char* piece, std::size_t capacity);

// Appends that piece to `out` as UTF-8; true when more pieces follow. With
// `carry`, half a surrogate pair at the end of a piece waits there for the
// next piece; without, or after the last piece, it becomes U+FFFD.
bool appendTextPiece(std::string& out, SQLRETURN rc, SQLLEN indicator, const char* piece, std::size_t capacity,
                     char16_t* carry = nullptr);

enum class TextRead { Value, Null, NoData };

// Appends the whole text of column `position` of the statement's current row
// to `out`, read in pieces with SQLGetData: a first one of `firstPiece` units,
// then large ones. Small first pieces are cheaper for short values, since
// some drivers (the SQLite one) fill the whole piece with zeros behind a short
// value. `buffer` is scratch space kept by the caller. NoData: the driver had
// delivered this value already. Throws OdbcError.
TextRead readText(SQLHSTMT statement, SQLUSMALLINT position, std::string& out, std::vector<char>& buffer,
                  std::size_t firstPiece);

// Appends the bytes of binary column `position` of the current row to `out`,
// read in pieces with SQLGetData (SQL_C_BINARY); `buffer` is scratch space
// kept by the caller. NoData: the driver had delivered this value already.
// Throws OdbcError.
TextRead readBytes(SQLHSTMT statement, SQLUSMALLINT position, std::string& out, std::vector<char>& buffer);

// Runs a prepared statement with one text parameter for many values, as
// parameter arrays where `parameterArrays` allows them and the driver takes
// them, else one execute per value. Values still queued when the batch is
// destroyed are not run: flush() first.
class TextParameterBatch {
public:
    TextParameterBatch(Statement& prepared, std::size_t rowsPerExecute = 1000, bool parameterArrays = true);
    // Runs `rowsPerStatement` values per execute of `multiRow`, a statement
    // prepared with that many text parameters, the values in their order
    // (an insert of a VALUES list). It must be undone whole when the
    // database refuses one of its values: those values then go through
    // `prepared` one per execute, so only the refused ones are left out, as
    // do the values left over at the end.
    TextParameterBatch(Statement& prepared, Statement& multiRow, std::size_t rowsPerStatement);
    ~TextParameterBatch();
    TextParameterBatch(const TextParameterBatch&) = delete;
    TextParameterBatch& operator=(const TextParameterBatch&) = delete;

    static constexpr std::size_t kKeptRejections = 5;

    void add(std::string_view value);
    // Runs what is queued. Rows the database rejects for their own data
    // (isDataRejection) are counted, the first kKeptRejections kept with
    // their causes, and the others are stored. Any other failure stops the
    // batch with an OdbcError naming the value it stopped at.
    void flush();
    std::size_t stored() const;
    bool usesArrays() const;   // false: one execute per value (or per multi-row statement)
    std::size_t rejected() const;
    // Each names its value by at most its first 100 characters.
    const std::vector<OdbcError>& rejections() const;

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace arvelin::db
