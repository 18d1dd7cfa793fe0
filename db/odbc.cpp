#include "db/odbc.h"

#include "db/engine.h"
#include "odbc_text.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace arvelin::db {

namespace {

// Drivers echo connection strings in some messages; a password must never
// reach a dialog or a log from there. Every value of a setting named PWD or
// PASSWORD (in any case, blanks around "=" allowed) becomes "***": a value
// in braces up to its closing brace (it may hold ';'), any other up to the
// next ';'.
std::string scrubPasswords(const std::string& text) {
    const auto isBlank = [](char c) { return std::string_view(" \t\n\v\f\r").find(c) != std::string_view::npos; };
    const auto namedAt = [&text](std::size_t at, std::string_view name) {
        if (text.size() - at < name.size()) return false;
        for (std::size_t i = 0; i < name.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(text[at + i])) != name[i]) return false;
        return true;
    };
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t p = namedAt(at, "PWD") ? at + 3 : namedAt(at, "PASSWORD") ? at + 8 : std::string::npos;
        if (p != std::string::npos)
            while (p < text.size() && isBlank(text[p])) ++p;
        if (p == std::string::npos || p == text.size() || text[p] != '=') {
            ++at;
            continue;
        }
        ++p;
        while (p < text.size() && isBlank(text[p])) ++p;
        std::size_t end;
        if (p < text.size() && text[p] == '{') {
            end = text.find('}', p);
            end = end == std::string::npos ? text.size() : end + 1;
        } else {
            end = std::min(text.find(';', p), text.size());
        }
        out.append(text, copied, p - copied).append("***");
        copied = at = end;
    }
    return out.append(text, copied, std::string::npos);
}

// Where the first `characters` characters of UTF-8 text end (a sequence is
// never cut); text.size() when it has no more.
std::size_t endOfCharacters(const std::string& text, std::size_t characters) {
    std::size_t counted = 0, end = 0;
    for (; end < text.size(); ++end) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
        if (counted == characters) break;
        ++counted;
    }
    return end;
}

// A statement for a message: at most its first 200 characters.
std::string excerpt(const std::string& sql) {
    const std::size_t end = endOfCharacters(sql, 200);
    return end == sql.size() ? sql : sql.substr(0, end) + "...";
}

bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

std::string detailText(const std::string& context, const std::vector<Diagnostic>& diagnostics) {
    std::string text = context;
    for (const auto& d : diagnostics)
        text += "\n" + d.sqlState + " (" + std::to_string(d.nativeError) + "): " + d.message;
    return text;
}

// A value for a message: at most its first 100 characters (a UTF-8
// sequence is never cut), so a key of 100 KB does not fill the screen.
std::string valueExcerpt(const std::string& value) {
    const std::size_t end = endOfCharacters(value, 100);
    if (end == value.size()) return value;
    return value.substr(0, end) + "... (" + std::to_string(value.size()) + " bytes in all)";
}

// The SQLite driver reports every failure as HY000 with SQLite's result code
// as the native error and its own mark at the head of the message.
bool fromSqliteDriver(const Diagnostic& d) { return d.message.rfind("[SQLite]", 0) == 0; }

int sqliteCode(const Diagnostic& d) { return static_cast<int>(d.nativeError & 0xFF); }

}  // namespace

bool isDataRejection(const std::vector<Diagnostic>& diagnostics) {
    if (diagnostics.empty()) return false;
    const Diagnostic& d = diagnostics.front();
    if (d.sqlState.rfind("22", 0) == 0 || d.sqlState.rfind("23", 0) == 0) return true;
    // SQLITE_TOOBIG, SQLITE_CONSTRAINT, SQLITE_MISMATCH
    return fromSqliteDriver(d) && (sqliteCode(d) == 18 || sqliteCode(d) == 19 || sqliteCode(d) == 20);
}

bool isOutOfMemory(const std::vector<Diagnostic>& diagnostics) {
    for (const Diagnostic& d : diagnostics)
        if (d.sqlState == "HY001" || (fromSqliteDriver(d) && sqliteCode(d) == 7)) return true;
    return false;
}

namespace {

// MariaDB's driver marks every message with its own version, "[ma-3.1.15]",
// and gives the server's or its client library's error number as the native
// error; the SQLSTATE is often only the general HY000.
bool fromMariaDbDriver(const Diagnostic& d) { return d.message.rfind("[ma-", 0) == 0; }

bool hasState(const Diagnostic& d, std::initializer_list<std::string_view> states) {
    return std::find(states.begin(), states.end(), d.sqlState) != states.end();
}

bool hasNative(const Diagnostic& d, std::initializer_list<long> codes) {
    return std::find(codes.begin(), codes.end(), d.nativeError) != codes.end();
}

bool anyOf(const std::vector<Diagnostic>& diagnostics, bool (*test)(const Diagnostic&)) {
    return std::any_of(diagnostics.begin(), diagnostics.end(), test);
}

bool lockRecord(const Diagnostic& d) {
    // Lock not available (PostgreSQL's lock_timeout and NOWAIT), deadlock,
    // a transaction that lost to another one's locks.
    if (hasState(d, {"55P03", "40P01", "40001"})) return true;
    // ER_LOCK_WAIT_TIMEOUT (row locks and table definitions alike),
    // ER_LOCK_DEADLOCK.
    if (fromMariaDbDriver(d) && hasNative(d, {1205, 1213})) return true;
    // SQLITE_BUSY, SQLITE_LOCKED
    return fromSqliteDriver(d) && (sqliteCode(d) == 5 || sqliteCode(d) == 6);
}

bool timeLimitRecord(const Diagnostic& d) {
    // The driver's query time-out; PostgreSQL's statement_timeout (a cancel
    // asked for by another connection has the same SQLSTATE, but that is a
    // stop, which the session knows of itself).
    if (hasState(d, {"HYT00", "HYT01", "57014"})) return true;
    // ER_STATEMENT_TIMEOUT: max_statement_time, which the driver sets for a
    // query time-out from 3.1.17 on.
    return fromMariaDbDriver(d) && hasNative(d, {1969});
}

bool connectionLostRecord(const Diagnostic& d) {
    // Connection exceptions; PostgreSQL's server shutting down or ending
    // the connection (57P01-57P03).
    if (d.sqlState.rfind("08", 0) == 0 || hasState(d, {"57P01", "57P02", "57P03"})) return true;
    // CR_SERVER_GONE_ERROR, CR_SERVER_LOST, CR_SERVER_LOST_EXTENDED,
    // ER_CONNECTION_KILLED, ER_SERVER_SHUTDOWN.
    return fromMariaDbDriver(d) && hasNative(d, {2006, 2013, 2055, 1927, 1053});
}

}  // namespace

bool isLock(const std::vector<Diagnostic>& diagnostics) { return anyOf(diagnostics, lockRecord); }

bool isTimeLimit(const std::vector<Diagnostic>& diagnostics) { return anyOf(diagnostics, timeLimitRecord); }

bool isConnectionLost(const std::vector<Diagnostic>& diagnostics) {
    return anyOf(diagnostics, connectionLostRecord);
}

OdbcError::OdbcError(std::string context, std::vector<Diagnostic> diagnostics)
    : std::runtime_error(detailText(scrubPasswords(context), diagnostics)),
      context_(scrubPasswords(std::move(context))),
      diagnostics_(std::move(diagnostics)) {}

std::string OdbcError::sqlState() const { return diagnostics_.empty() ? std::string() : diagnostics_.front().sqlState; }

std::string OdbcError::detail() const { return detailText(context_, diagnostics_); }

std::vector<Diagnostic> readDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
    std::vector<Diagnostic> out;
    if (handle == SQL_NULL_HANDLE) return out;
    // All records, not only the first.
    for (SQLSMALLINT record = 1; record < 1000; ++record) {
        Diagnostic d;
        if (!succeeded(odbc_text::diagnostic(handleType, handle, record, d))) break;   // SQL_NO_DATA after the last record
        d.message = scrubPasswords(d.message);
        out.push_back(std::move(d));
    }
    return out;
}

void check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* context, bool allowNoData) {
    if (succeeded(rc) || (allowNoData && rc == SQL_NO_DATA)) return;
    auto diagnostics = readDiagnostics(handleType, handle);
    if (diagnostics.empty()) {
        const char* what = rc == SQL_INVALID_HANDLE ? "invalid handle"
                         : rc == SQL_NEED_DATA      ? "driver asks for data at execution"
                         : rc == SQL_NO_DATA        ? "no data"
                                                    : "call failed without diagnostics";
        diagnostics.push_back({"", rc, what});
    }
    throw OdbcError(context, std::move(diagnostics));
}

// ---------------------------------------------------------------- StopSwitch

void StopSwitch::throwIfStopped() const {
    if (stopped()) throw OdbcError("the work was stopped", {});
}

void StopSwitch::enter(SQLHSTMT statement, const Connection& connection) {
    const bool stoppable = connection.cancellable_ || !connection.stopStatement_.empty();
    if (!stoppable) {
        throwIfStopped();
        return;
    }
    const std::lock_guard hold(mutex_);
    throwIfStopped();
    const unsigned own = connection.loginTimeout_;
    running_.push_back({statement, connection.cancellable_ ? nullptr : &connection.connectWith_,
                        connection.cancellable_ ? nullptr : &connection.stopStatement_,
                        own > 0 && own < kStopConnectSeconds ? own : kStopConnectSeconds});
}

void StopSwitch::leave(SQLHSTMT statement) noexcept {
    // Waits while a cancel is under way: the handle is not the caller's to
    // free before SQLCancel has let go of it.
    const std::lock_guard hold(mutex_);
    const auto at = std::find_if(running_.begin(), running_.end(),
                                 [statement](const Running& r) { return r.statement == statement; });
    if (at != running_.end()) running_.erase(at);
}

// Only calls marked as running are cancelled: some drivers take a cancel of
// a statement that is not running for SQLFreeStmt(SQL_CLOSE), which must not
// meet the statement's own thread. A call marked but not yet inside the
// driver (a few instructions) is the one moment left where that can happen;
// the tool is ending by then. A stop statement touches nothing of the
// driver's: it goes out with the lock let go, as it connects first.
bool StopSwitch::cancelRunning() {
    struct Stop {
        std::string connectWith, statement;
        unsigned connectSeconds;
    };
    std::vector<Stop> stops;
    bool any = false;
    {
        const std::lock_guard hold(mutex_);
        const auto now = std::chrono::steady_clock::now();
        for (Running& r : running_) {
            if (!r.stopWith) {
                SQLCancel(r.statement);
                continue;
            }
            // The call may not have reached the server yet: sent again, but
            // not as often as the cancels, since each one connects.
            if (now - r.lastStopped < std::chrono::seconds(1)) continue;
            r.lastStopped = now;
            stops.push_back({*r.connectWith, *r.stopWith, r.connectSeconds});
        }
        any = !running_.empty();
    }
    for (const Stop& stop : stops) {
        try {
            // A server that does not answer would hold the connect for as
            // long as the driver waits (for ever, with some): bounded both
            // ways a driver may take it, as the attribute and as the
            // engine's keyword.
            Connection other;
            other.setLoginTimeout(stop.connectSeconds);
            other.setQueryTimeout(stop.connectSeconds);
            other.connect(stop.connectWith + loginTimeoutSettings(stop.connectSeconds));
            Statement stopIt(other);
            stopIt.execDirect(stop.statement);
        } catch (const OdbcError&) {
            // A server that cannot be reached cannot be told; the call ends
            // with its own limits, or the tool without it.
        }
    }
    return any;
}

void StopSwitch::stop() {
    stopped_.store(true, std::memory_order_release);
    {
        const std::lock_guard hold(mutex_);
        if (running_.empty()) return;
    }
    const std::lock_guard one(cancelling_);
    // The cancels of an earlier stop() still run: they cancel what runs now
    // as well.
    if (!cancelsDone_.load(std::memory_order_acquire)) return;
    if (canceller_.joinable()) canceller_.join();
    cancelsDone_.store(false, std::memory_order_release);
    try {
        canceller_ = std::thread([this] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < end && cancelRunning())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            cancelsDone_.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        cancelsDone_.store(true, std::memory_order_release);
        cancelRunning();   // no thread to spare: once, here
    }
}

StopSwitch::~StopSwitch() {
    const std::lock_guard one(cancelling_);
    if (canceller_.joinable()) canceller_.join();
}

// Marks a call into the driver that may wait for the database (a lock, a
// slow server) for the length of the call: it fails at once when the
// connection's stop switch is thrown, and may be stopped while it runs.
class RunningCall {
public:
    RunningCall(const Connection& connection, SQLHSTMT statement)
        : stop_(connection.stop_.get()), statement_(statement) {
        if (stop_) stop_->enter(statement_, connection);
    }
    ~RunningCall() {
        if (stop_) stop_->leave(statement_);
    }
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;

private:
    StopSwitch* stop_;
    SQLHSTMT statement_;
};

// ---------------------------------------------------------------- Environment

Environment& Environment::instance() {
    static Environment environment;
    return environment;
}

Environment::Environment() {
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)))
        throw OdbcError("cannot allocate the ODBC environment", {});
    SQLRETURN rc = SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!succeeded(rc)) {
        auto diagnostics = readDiagnostics(SQL_HANDLE_ENV, env_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
        throw OdbcError("cannot select ODBC 3 behaviour", std::move(diagnostics));
    }
}

Environment::~Environment() { SQLFreeHandle(SQL_HANDLE_ENV, env_); }

// ----------------------------------------------------------------- Connection

Connection::~Connection() { disconnect(); }

void Connection::connect(const std::string& connectionString) {
    disconnect();
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHENV env = Environment::instance().handle();
    check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env, "cannot allocate a connection");
    // Not every driver takes it; one that does not keeps its own limit.
    if (loginTimeout_ > 0)
        SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeout_)),
                          SQL_IS_UINTEGER);
    SQLRETURN rc;
    {
        // One connect at a time in the process: the MariaDB driver (3.1)
        // writes memory of its own, shared by all its connections, while it
        // connects, and two key channels connect at the same moment. A
        // connect takes milliseconds; the reading after it still overlaps.
        static std::mutex connecting;
        const std::lock_guard<std::mutex> one(connecting);
        rc = odbc_text::driverConnect(dbc, connectionString);
    }
    if (!succeeded(rc)) {
        auto diagnostics = readDiagnostics(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        throw OdbcError("cannot connect with " + connectionString, std::move(diagnostics));
    }
    dbc_ = dbc;
    // Everything that differs between engines is chosen by this name; a
    // driver that does not give it gets what an unknown engine gets.
    odbc_text::infoText(dbc_, SQL_DBMS_NAME, dbmsName_);
}

void Connection::watch(std::shared_ptr<StopSwitch> stop, bool cancellable, std::string connectWith,
                       std::string stopStatement) {
    stop_ = std::move(stop);
    cancellable_ = cancellable;
    connectWith_ = std::move(connectWith);
    stopStatement_ = cancellable ? std::string() : std::move(stopStatement);
}

void Connection::setAutocommit(bool on) {
    if (on && stop_) stop_->throwIfStopped();
    auto value = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    check(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(value)),
                            SQL_IS_UINTEGER),
          SQL_HANDLE_DBC, dbc_, on ? "cannot switch autocommit on" : "cannot switch autocommit off");
}

void Connection::commit() {
    if (stop_) stop_->throwIfStopped();
    check(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_HANDLE_DBC, dbc_, "commit failed");
}

void Connection::rollback() {
    check(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_HANDLE_DBC, dbc_, "rollback failed");
}

void Connection::disconnect() noexcept {
    if (dbc_ == SQL_NULL_HDBC) return;
    SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = SQL_NULL_HDBC;
    dbmsName_.clear();
}

// ------------------------------------------------------------------ Statement

Statement::Statement(Connection& connection) : connection_(&connection) {
    if (!connection.connected()) throw OdbcError("statement on a connection that is not open", {});
    check(SQLAllocHandle(SQL_HANDLE_STMT, connection.handle(), &stmt_), SQL_HANDLE_DBC, connection.handle(),
          "cannot allocate a statement");
    // Best effort: a driver without time limits runs the statement without one.
    if (connection.queryTimeout() > 0)
        SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(connection.queryTimeout())), 0);
}

Statement::~Statement() {
    if (stmt_ == SQL_NULL_HSTMT) return;
    // Closed first: a driver that described a prepared statement that never
    // ran keeps that description until the cursor is closed, and freeing the
    // handle alone loses it.
    SQLFreeStmt(stmt_, SQL_CLOSE);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

void Statement::prepare(const std::string& sql) {
    rowWaiting_ = false;
    const RunningCall call(*connection_, stmt_);
    prepared_.clear();
    check(odbc_text::prepare(stmt_, sql), SQL_HANDLE_STMT, stmt_,
          ("cannot prepare: " + excerpt(sql)).c_str());
    prepared_ = sql;
}

void Statement::execute() {
    const RunningCall call(*connection_, stmt_);
    check(SQLExecute(stmt_), SQL_HANDLE_STMT, stmt_, "statement failed", true);
}

void Statement::runAgain() {
    if (prepared_.empty()) throw OdbcError("cannot run the query again: it was not prepared", {});
    closeCursor();
    const std::string sql = prepared_;
    prepare(sql);
    execute();
}

void Statement::execDirect(const std::string& sql) {
    prepared_.clear();
    const RunningCall call(*connection_, stmt_);
    check(odbc_text::execDirect(stmt_, sql), SQL_HANDLE_STMT, stmt_,
          ("statement failed: " + excerpt(sql)).c_str(), true);
}

short Statement::columnCount() {
    SQLSMALLINT count = 0;
    check(SQLNumResultCols(stmt_, &count), SQL_HANDLE_STMT, stmt_, "cannot count result columns");
    return count;
}

std::vector<ColumnInfo> Statement::describeColumns() {
    std::vector<ColumnInfo> columns;
    const short count = columnCount();
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
        SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
        ColumnInfo info;
        check(odbc_text::describeColumn(stmt_, i, info, nullable), SQL_HANDLE_STMT, stmt_,
              "cannot describe a result column");
        info.nullable = nullable != SQL_NO_NULLS;
        columns.push_back(std::move(info));
    }
    return columns;
}

int Statement::findColumn(std::string_view name) {
    const auto columns = describeColumns();
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (same(columns[i].name, name)) return static_cast<int>(i + 1);
    return 0;
}

void Statement::closeCursor() noexcept {
    rowWaiting_ = false;
    SQLFreeStmt(stmt_, SQL_CLOSE);
}

bool Statement::fetchRow() {
    // Later rows come from what the first fetch found: a stop takes effect
    // at the next row, without the cost of marking each fetch.
    if (const StopSwitch* stop = connection_->stopSwitch()) stop->throwIfStopped();
    const SQLRETURN rc = SQLFetch(stmt_);
    rowWithInfo_ = rc == SQL_SUCCESS_WITH_INFO;
    if (rc == SQL_NO_DATA) {
        if (confirmsEnd_ && !connection_->resultEndCheck().empty()) confirmEnd();
        return false;
    }
    check(rc, SQL_HANDLE_STMT, stmt_, "cannot fetch a row");
    return true;
}

void Statement::confirmEnd() {
    std::vector<Diagnostic> errors;
    {
        Statement check(*connection_);
        check.confirmsEnd_ = false;
        check.execDirect(connection_->resultEndCheck());
        std::vector<char> buffer;
        while (check.next()) {
            std::string code, message;
            readText(check.handle(), 2, code, buffer, 32);
            readText(check.handle(), 3, message, buffer, 256);
            errors.push_back({"HY000", std::strtol(code.c_str(), nullptr, 10), message});
        }
    }
    if (!errors.empty()) throw OdbcError("the result ended at an error", std::move(errors));
}

bool Statement::moveToFirstRow() {
    // Some drivers run the query only now (the SQLite one reading as it goes).
    const RunningCall call(*connection_, stmt_);
    rowWaiting_ = fetchRow();
    return rowWaiting_;
}

bool Statement::fetchBlock() {
    rowWaiting_ = false;
    const RunningCall call(*connection_, stmt_);
    return fetchRow();
}

bool Statement::next() {
    if (std::exchange(rowWaiting_, false)) return true;
    return fetchRow();
}

// ------------------------------------------------------------- reading text

TextPiece textPiece(SQLRETURN rc, SQLLEN indicator, const char* piece, std::size_t capacity) {
    // A known length that fits: the whole rest of the value.
    if (indicator >= 0 && static_cast<std::size_t>(indicator) <= capacity)
        return {static_cast<std::size_t>(indicator), false};
    // Unknown length on the last piece: the text ends at its terminating NUL,
    // whatever stale bytes stand behind it.
    if (indicator == SQL_NO_TOTAL && rc == SQL_SUCCESS) return {odbc_text::terminatedBytes(piece, capacity), false};
    // Cut (a longer known length, or unknown with a warning): the piece is
    // full, embedded NULs included, and more follows.
    return {capacity, true};
}

bool appendTextPiece(std::string& out, SQLRETURN rc, SQLLEN indicator, const char* piece, std::size_t capacity,
                     char16_t* carry) {
    const TextPiece p = textPiece(rc, indicator, piece, capacity);
    char16_t alone = 0;
    char16_t& pending = carry ? *carry : alone;
    odbc_text::append(out, piece, p.length, pending);
    if (!p.more || !carry) odbc_text::finish(out, pending);
    return p.more;
}

TextRead readText(SQLHSTMT statement, SQLUSMALLINT position, std::string& out, std::vector<char>& buffer,
                  std::size_t firstPiece) {
    constexpr std::size_t kPiece = 64 * 1024;
    if (buffer.size() < kPiece) buffer.resize(kPiece);
    constexpr std::size_t unit = odbc_text::kUnit;
    char16_t carry = 0;
    for (bool first = true;; first = false) {
        // Whole units: a piece holds text and one terminating unit.
        const std::size_t size =
            (first ? std::max<std::size_t>(std::min(firstPiece * unit, kPiece), 2 * unit) : kPiece) / unit * unit;
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(statement, position, odbc_text::kCType, buffer.data(),
                                        static_cast<SQLLEN>(size), &indicator);
        if (rc == SQL_NO_DATA) {
            if (first) return TextRead::NoData;
            odbc_text::finish(out, carry);
            return TextRead::Value;
        }
        check(rc, SQL_HANDLE_STMT, statement, "cannot read a value");
        if (indicator == SQL_NULL_DATA) return TextRead::Null;
        if (!appendTextPiece(out, rc, indicator, buffer.data(), size - unit, &carry)) return TextRead::Value;
    }
}

TextRead readBytes(SQLHSTMT statement, SQLUSMALLINT position, std::string& out, std::vector<char>& buffer) {
    constexpr std::size_t kPiece = 64 * 1024;
    if (buffer.size() < kPiece) buffer.resize(kPiece);
    for (bool first = true;; first = false) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(statement, position, SQL_C_BINARY, buffer.data(),
                                        static_cast<SQLLEN>(kPiece), &indicator);
        if (rc == SQL_NO_DATA) return first ? TextRead::NoData : TextRead::Value;
        check(rc, SQL_HANDLE_STMT, statement, "cannot read a value");
        if (indicator == SQL_NULL_DATA) return TextRead::Null;
        // Binary pieces have no terminator: a cut piece is full, and the
        // last one is as long as the driver says.
        if (rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > kPiece)) {
            out.append(buffer.data(), kPiece);
            continue;
        }
        if (indicator < 0 || static_cast<std::size_t>(indicator) > kPiece)
            throw OdbcError("cannot read a value: the driver did not tell the length of its last piece", {});
        out.append(buffer.data(), static_cast<std::size_t>(indicator));
        return TextRead::Value;
    }
}

// --------------------------------------------------------- TextParameterBatch

// Parameter arrays are used only where the caller allows them and the driver
// says it runs them as a batch and reports a status per row. A failing
// array's rows marked SQL_PARAM_ERROR are run again one by one so only the
// truly rejected ones are counted. Some drivers also roll back the whole
// transaction on such a failure, rows already run included: callers that need
// every row check the result (usesArrays() tells them when to).
struct TextParameterBatch::Impl {
    Impl(Statement& s, std::size_t rows)
        : statement(s),
          rowsPerExecute(std::max<std::size_t>(rows, 1)),
          textHoldsNul(engineOf(s.connection()).textHoldsNul) {}

    static constexpr SQLUSMALLINT kUnreported = 0xFFFF;
    // Every value of a multi-row statement gets a slot as wide as the
    // longest; a group holding a longer value runs one value per execute
    // rather than make every slot that wide.
    static constexpr SQLLEN kWidestMultiRowSlot = 1024;

    Statement& statement;
    std::size_t rowsPerExecute;
    bool textHoldsNul;
    bool arrays = false;
    Statement* multiRow = nullptr;   // set: groups of rowsPerExecute values per execute of it
    std::vector<char> multiBuffer;
    std::vector<SQLLEN> multiIndicator;
    SQLLEN multiWidth = 0;
    std::vector<std::string> queued;
    std::size_t stored = 0, rejected = 0;
    std::vector<OdbcError> rejections;

    std::vector<char> buffer;
    std::vector<SQLLEN> indicator;
    std::vector<SQLUSMALLINT> status;
    SQLULEN processed = 0;
    SQLLEN width = 0;   // bytes per bound value
    std::size_t boundRows = 0;
    std::size_t paramsetSize = 1;
    std::string scratch;   // a value as it is bound

    // Whether the value can go to the driver and come back as it is.
    bool takes(const std::string& value) const {
        return odbc_text::sendable(value) && (textHoldsNul || value.find('\0') == std::string::npos);
    }
    // Why it cannot, as the database would say of a value it refuses.
    static Diagnostic refusal(const std::string& value) {
        if (!odbc_text::sendable(value)) return odbc_text::notText();
        return {"22021", 0, "the value holds a NUL character, which this database keeps only in part"};
    }

    // Bytes the value takes bound, without its terminator.
    std::size_t boundSize(const std::string& value) { return odbc_text::parameterBytes(value, scratch).size(); }

    SQLHSTMT h() const { return statement.handle(); }

    SQLRETURN execute(SQLHSTMT handle) const {
        const RunningCall call(statement.connection(), handle);
        return SQLExecute(handle);
    }

    void setParamsetSize(std::size_t n) {
        if (n == paramsetSize) return;
        check(SQLSetStmtAttr(h(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(n), 0), SQL_HANDLE_STMT, h(),
              "cannot set the parameter array size");
        paramsetSize = n;
    }

    void bind(std::size_t rows, SQLLEN neededWidth) {
        if (rows <= boundRows && neededWidth <= width) return;
        width = std::max({neededWidth, width, SQLLEN{16}});
        rows = std::max(rows, boundRows);
        buffer.assign(rows * static_cast<std::size_t>(width), '\0');
        indicator.assign(rows, 0);
        boundRows = rows;
        check(SQLBindParameter(h(), 1, SQL_PARAM_INPUT, odbc_text::kCType, odbc_text::kSqlType,
                               static_cast<SQLULEN>(width) / odbc_text::kUnit, 0, buffer.data(), width,
                               indicator.data()),
              SQL_HANDLE_STMT, h(), "cannot bind the text parameter");
    }

    void put(std::size_t row, const std::string& value) {
        const std::string_view bytes = odbc_text::parameterBytes(value, scratch);
        std::memcpy(buffer.data() + row * static_cast<std::size_t>(width), bytes.data(), bytes.size());
        indicator[row] = static_cast<SQLLEN>(bytes.size());
    }

    void runSingle(const std::string& value) {
        std::vector<Diagnostic> diagnostics;
        if (takes(value)) {
            setParamsetSize(1);
            bind(1, static_cast<SQLLEN>(boundSize(value) + odbc_text::kUnit));
            put(0, value);
            const SQLRETURN rc = execute(h());
            if (succeeded(rc) || rc == SQL_NO_DATA) {
                ++stored;
                return;
            }
            diagnostics = readDiagnostics(SQL_HANDLE_STMT, h());
        } else {
            diagnostics = {refusal(value)};
        }
        // Only the value's own fault leaves it out; anything else (a lost
        // connection, a full disk, a lock) would fail every other value too.
        if (!isDataRejection(diagnostics))
            throw OdbcError("storing stopped at the value " + valueExcerpt(value), std::move(diagnostics));
        ++rejected;
        if (rejections.size() < kKeptRejections)
            rejections.emplace_back("row rejected: " + valueExcerpt(value), std::move(diagnostics));
    }

    // Whether the `count` values from `first` fit the slots of one
    // multi-row statement (and can go to the driver at all).
    bool fitsMultiRow(std::size_t first, std::size_t count) const {
        for (std::size_t i = 0; i < count; ++i)
            if (static_cast<SQLLEN>(queued[first + i].size() * odbc_text::kUnit) >= kWidestMultiRowSlot ||
                !takes(queued[first + i]))
                return false;
        return true;
    }

    // One execute of the multi-row statement for the rowsPerExecute values
    // from `first`; false when the database refused one of them for its own
    // data. The statement has then been undone whole, and its values are to
    // run again one at a time, in their order, so exactly the refused ones
    // are left out.
    bool runMultiRow(std::size_t first) {
        const std::size_t count = rowsPerExecute;
        SQLHSTMT mh = multiRow->handle();
        SQLLEN longest = 0;
        for (std::size_t i = 0; i < count; ++i)
            longest = std::max(longest, static_cast<SQLLEN>(boundSize(queued[first + i])));
        const auto needed = static_cast<SQLLEN>(longest + odbc_text::kUnit);
        if (needed > multiWidth) {
            multiWidth = std::max(needed, SQLLEN{32});
            multiBuffer.assign(count * static_cast<std::size_t>(multiWidth), '\0');
            multiIndicator.assign(count, 0);
            for (std::size_t i = 0; i < count; ++i)
                check(SQLBindParameter(mh, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, odbc_text::kCType,
                                       odbc_text::kSqlType, static_cast<SQLULEN>(multiWidth) / odbc_text::kUnit, 0,
                                       multiBuffer.data() + i * static_cast<std::size_t>(multiWidth), multiWidth,
                                       &multiIndicator[i]),
                      SQL_HANDLE_STMT, mh, "cannot bind the text parameters");
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view bytes = odbc_text::parameterBytes(queued[first + i], scratch);
            std::memcpy(multiBuffer.data() + i * static_cast<std::size_t>(multiWidth), bytes.data(), bytes.size());
            multiIndicator[i] = static_cast<SQLLEN>(bytes.size());
        }
        const SQLRETURN rc = execute(mh);
        if (succeeded(rc) || rc == SQL_NO_DATA) {
            stored += count;
            return true;
        }
        auto diagnostics = readDiagnostics(SQL_HANDLE_STMT, mh);
        if (isDataRejection(diagnostics)) return false;
        throw OdbcError("storing stopped at one of the values from " + valueExcerpt(queued[first]) + " to " +
                            valueExcerpt(queued[first + count - 1]),
                        std::move(diagnostics));
    }

    void runArray(std::size_t first, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (takes(queued[first + i])) continue;
            // One value the driver cannot take: the rows one by one, so that
            // only it is left out.
            for (std::size_t j = 0; j < count; ++j) runSingle(queued[first + j]);
            return;
        }
        SQLLEN longest = 0;
        for (std::size_t i = 0; i < count; ++i)
            longest = std::max(longest, static_cast<SQLLEN>(boundSize(queued[first + i])));
        bind(count, longest + static_cast<SQLLEN>(odbc_text::kUnit));
        for (std::size_t i = 0; i < count; ++i) put(i, queued[first + i]);
        std::fill(status.begin(), status.end(), kUnreported);
        processed = 0;
        setParamsetSize(count);
        const SQLRETURN rc = execute(h());
        if (rc == SQL_SUCCESS || rc == SQL_NO_DATA) {
            stored += count;
            return;
        }
        auto diagnostics = readDiagnostics(SQL_HANDLE_STMT, h());
        std::vector<std::size_t> again;
        for (std::size_t i = 0; i < count; ++i) {
            switch (status[i]) {
            case SQL_PARAM_SUCCESS:
            case SQL_PARAM_SUCCESS_WITH_INFO: ++stored; break;
            case SQL_PARAM_ERROR:
            case SQL_PARAM_DIAG_UNAVAILABLE:
            case SQL_PARAM_UNUSED: again.push_back(i); break;
            default:
                // Not knowing which rows were stored, running any again could
                // store a key twice: stop instead of guessing.
                if (processed != 0)
                    throw OdbcError("the driver did not report which rows of a parameter array it stored",
                                    std::move(diagnostics));
                again.push_back(i);
            }
        }
        for (std::size_t i : again) runSingle(queued[first + i]);
    }
};

TextParameterBatch::TextParameterBatch(Statement& prepared, std::size_t rowsPerExecute, bool parameterArrays)
    : impl_(new Impl(prepared, rowsPerExecute)) {
    Impl& d = *impl_;
    try {
        SQLUINTEGER rowCounts = 0;
        SQLGetInfo(prepared.connection().handle(), SQL_PARAM_ARRAY_ROW_COUNTS, &rowCounts, sizeof rowCounts, nullptr);
        const bool batches = rowCounts == SQL_PARC_BATCH || rowCounts == SQL_PARC_NO_BATCH;
        if (batches && parameterArrays && d.rowsPerExecute > 1) {
            SQLHSTMT h = prepared.handle();
            d.status.assign(d.rowsPerExecute, Impl::kUnreported);
            SQLULEN size = 0;
            if (succeeded(SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_TYPE,
                                         reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0)) &&
                succeeded(SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(d.rowsPerExecute), 0)) &&
                succeeded(SQLGetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, &size, 0, nullptr)) && size == d.rowsPerExecute &&
                succeeded(SQLSetStmtAttr(h, SQL_ATTR_PARAM_STATUS_PTR, d.status.data(), 0)) &&
                succeeded(SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, &d.processed, 0))) {
                d.arrays = true;
                d.paramsetSize = d.rowsPerExecute;
            } else {
                SQLSetStmtAttr(h, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
                SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
                SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
            }
        }
        d.queued.reserve(d.rowsPerExecute);
    } catch (...) {
        delete impl_;
        throw;
    }
}

TextParameterBatch::TextParameterBatch(Statement& prepared, Statement& multiRow, std::size_t rowsPerStatement)
    : impl_(new Impl(prepared, rowsPerStatement)) {
    if (impl_->rowsPerExecute > 1) impl_->multiRow = &multiRow;
    impl_->queued.reserve(impl_->rowsPerExecute);
}

TextParameterBatch::~TextParameterBatch() {
    // The statements outlive the batch: leave no pointer into freed memory.
    SQLHSTMT h = impl_->h();
    SQLFreeStmt(h, SQL_RESET_PARAMS);
    if (impl_->multiRow) SQLFreeStmt(impl_->multiRow->handle(), SQL_RESET_PARAMS);
    if (impl_->arrays) {
        SQLSetStmtAttr(h, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
        SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    }
    delete impl_;
}

void TextParameterBatch::add(std::string_view value) {
    impl_->queued.emplace_back(value);
    if (impl_->queued.size() >= impl_->rowsPerExecute) flush();
}

void TextParameterBatch::flush() {
    Impl& d = *impl_;
    std::size_t done = 0;
    try {
        while (done < d.queued.size()) {
            const std::size_t left = d.queued.size() - done;
            if (d.multiRow && left >= d.rowsPerExecute && d.fitsMultiRow(done, d.rowsPerExecute) &&
                d.runMultiRow(done)) {
                done += d.rowsPerExecute;
                continue;
            }
            if (d.multiRow) {
                // A short last group, one with a value too wide for the
                // slots, or one the database refused.
                const std::size_t alone = std::min(left, d.rowsPerExecute);
                for (std::size_t i = 0; i < alone; ++i, ++done) d.runSingle(d.queued[done]);
                continue;
            }
            const std::size_t count = d.arrays ? std::min(d.rowsPerExecute, left) : 1;
            if (count > 1)
                d.runArray(done, count);
            else
                d.runSingle(d.queued[done]);
            done += count;
        }
    } catch (...) {
        // Keep only what has not run yet, so a second flush never repeats a row.
        d.queued.erase(d.queued.begin(), d.queued.begin() + static_cast<std::ptrdiff_t>(done));
        throw;
    }
    d.queued.clear();
}

std::size_t TextParameterBatch::stored() const { return impl_->stored; }
bool TextParameterBatch::usesArrays() const { return impl_->arrays; }
std::size_t TextParameterBatch::rejected() const { return impl_->rejected; }
const std::vector<OdbcError>& TextParameterBatch::rejections() const { return impl_->rejections; }

}  // namespace arvelin::db
