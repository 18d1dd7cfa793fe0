/*
 * Provides the files, folders and SQLite databases that tests work on. Each TempDir makes a new
 * folder and removes it at the end, and the first one in a non-Windows program also clears folders
 * left by programs that have ended. runSql and selectRows open a connection for each call, so a
 * query sees only what has been committed; HeldTransaction instead keeps its connection open, to
 * hold a transaction until release. Two implementations lie behind the same functions: ODBC calls
 * through DriverConnection on Windows, the SQLite library elsewhere.
 */
#include "tests/support/fixture.h"

#include "tools/dsn_file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <chrono>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include "db/odbc_api.h"

#include <process.h>
#define getpid _getpid
#else
#include <sqlite3.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace arvelin::test {

namespace {

#ifdef _WIN32
// Under Wine the test programs are Windows programs, but ODBC calls go on to
// the host's driver manager and SQLite driver, which take host paths only.
// The tests then work in the host's temporary folder under a root-relative
// name ("/tmp/..."): Windows resolves it on the current drive, Z:, which Wine
// maps to the host's root, and the host reads it as it is.
bool underWine() {
    // Only Wine's ntdll exports this function; the answer cannot change while the program runs, so
    // it is looked up once.
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}
#endif

std::filesystem::path tempBase() {
#ifdef _WIN32
    if (underWine()) {
        const char* host = std::getenv("TMPDIR");
        // TMPDIR counts only when it is a host path, starting with a slash; a Windows path or none
        // gives /tmp.
        return host && *host == '/' ? host : "/tmp";
    }
#endif
    return std::filesystem::temp_directory_path();
}

}  // namespace

std::string odbcPath(const std::filesystem::path& file) {
#ifdef _WIN32
    // The tool takes paths in UTF-8 on Windows too; under Wine in the host's
    // spelling, whose names are UTF-8 as well.
    const auto text = underWine() ? file.generic_u8string() : file.u8string();
    return {text.begin(), text.end()};
#else
    return file.string();
#endif
}

namespace {

#ifdef _WIN32
// Under Wine the folders lie in the host's temporary folder beside those of
// the Linux test programs, named with process numbers of another kind.
constexpr const char* kTempPrefix = "arvelin-wintest-";
#else
constexpr const char* kTempPrefix = "arvelin-test-";

// A test program that is killed (a time limit, a sanitizer's abort) cannot
// remove its folders; the next one does, once their program has gone.
void removeFoldersOfEndedPrograms(const std::filesystem::path& base) {
    std::error_code error;
    // Other programs may remove folders during the walk, so errors end it quietly instead of
    // throwing; what is left waits for a later program.
    for (std::filesystem::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kTempPrefix, 0) != 0) continue;
        // For arvelin-test-4711-98765-0 the rest is 4711-98765-0, digits is 4 and the process
        // number 4711.
        const std::string rest = name.substr(std::char_traits<char>::length(kTempPrefix));
        const std::size_t digits = rest.find_first_not_of("0123456789");
        // The name must go on with a number and a dash. Nine digits at most keep the number below
        // 1000000000, inside the range of a 32-bit pid_t.
        if (digits == 0 || digits == std::string::npos || digits > 9 || rest[digits] != '-') continue;
        const auto pid = static_cast<pid_t>(std::stol(rest.substr(0, digits)));
        // Signal 0 sends nothing and only tests whether the process exists. ESRCH alone proves it
        // has gone: with EPERM it runs under another user, so its folder stays.
        if (pid == getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}
#endif

}  // namespace

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const auto base = tempBase();
#ifndef _WIN32
    // A static initializer runs once, even with several threads, so the sweep happens before the
    // program's first folder and not again.
    static const bool swept = (removeFoldersOfEndedPrograms(base), true);
    (void)swept;
#endif
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (;;) {
        auto candidate = base / (kTempPrefix + std::to_string(getpid()) + "-" + std::to_string(stamp) + "-" +
                                 std::to_string(counter++));
        // create_directory returns false when the folder already exists, and the next counter
        // value is tried; other errors throw and end the loop.
        if (std::filesystem::create_directory(candidate)) {
            path = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::set<std::string> fileNames(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<std::optional<std::string>> selectColumn(const std::filesystem::path& dbFile, const std::string& sql) {
    std::vector<std::optional<std::string>> values;
    for (Row& row : selectRows(dbFile, sql)) values.push_back(std::move(row.at(0)));
    return values;
}

#ifdef _WIN32

// No SQLite library for Windows programs here: the fixture reaches the file
// through the SQLite ODBC driver, with plain ODBC calls of its own so that it
// does not lean on the code under test.
namespace {

// Owns one ODBC environment, connection and statement for a database file. The one statement
// serves every call, so a result has to be read and its cursor closed before the next run.
class DriverConnection {
public:
    DriverConnection(const std::filesystem::path& dbFile, bool mayCreate) : file_(odbcPath(dbFile)) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
        // With NoCreat=1 a missing file is an error; without it the driver would make an empty
        // database.
        std::string text = "DRIVER=SQLite3;Database=" + file_ + (mayCreate ? "" : ";NoCreat=1");
        check(SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT),
              SQL_HANDLE_DBC, dbc_, "cannot open ");
        connected_ = true;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
    }
    ~DriverConnection() {
        // Freed in reverse order of making, since ODBC refuses to free a connection handle that is
        // still connected or an environment that still has connections.
        if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        if (connected_) SQLDisconnect(dbc_);
        if (dbc_) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    DriverConnection(const DriverConnection&) = delete;
    DriverConnection& operator=(const DriverConnection&) = delete;

    // The driver runs every statement of the text, one after the other.
    void run(const std::string& sql, const char* what) {
        check(SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS),
              SQL_HANDLE_STMT, stmt_, what);
    }

    void closeCursor() { SQLFreeStmt(stmt_, SQL_CLOSE); }

    std::vector<Row> rows() {
        std::vector<Row> result;
        SQLSMALLINT columns = 0;
        check(SQLNumResultCols(stmt_, &columns), SQL_HANDLE_STMT, stmt_, "query failed on ");
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt_);
            if (rc == SQL_NO_DATA) return result;
            check(rc, SQL_HANDLE_STMT, stmt_, "query failed on ");
            Row row;
            for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(columns); ++column)
                row.push_back(value(column));
            result.push_back(std::move(row));
        }
    }

private:
    std::optional<std::string> value(SQLUSMALLINT column) {
        std::string value;
        char piece[4096];
        SQLLEN length = 0;
        SQLRETURN got;
        while ((got = SQLGetData(stmt_, column, SQL_C_CHAR, piece, sizeof piece, &length)) != SQL_NO_DATA) {
            check(got, SQL_HANDLE_STMT, stmt_, "query failed on ");
            if (length == SQL_NULL_DATA) return std::nullopt;
            // The length is what remained before this call, or SQL_NO_TOTAL. For 5000 bytes it is
            // 5000, so 4095 are taken, the buffer less its terminating zero; then 905, which fits.
            const bool whole = length != SQL_NO_TOTAL && length < static_cast<SQLLEN>(sizeof piece);
            value.append(piece, whole ? static_cast<std::size_t>(length) : sizeof piece - 1);
            if (got == SQL_SUCCESS) break;
        }
        return value;
    }

    void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) const {
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return;
        SQLCHAR state[6] = {};
        SQLCHAR message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
        throw std::runtime_error(what + file_ + ": " + reinterpret_cast<const char*>(message));
    }

    std::string file_;
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    bool connected_ = false;
};

}  // namespace

void runSql(const std::filesystem::path& dbFile, const std::string& sql) {
    DriverConnection connection(dbFile, true);   // makes the file
    // The driver takes a text without a statement for a failure.
    if (sql.find_first_not_of(" \t\r\n;") != std::string::npos) connection.run(sql, "SQL failed on ");
}

std::vector<Row> selectRows(const std::filesystem::path& dbFile, const std::string& sql) {
    DriverConnection connection(dbFile, false);
    connection.run(sql, "query failed on ");
    return connection.rows();
}

#else

void runSql(const std::filesystem::path& dbFile, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(dbFile.string().c_str(), &db) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails: it holds the message, which
        // has to be copied before the close, and must be closed all the same.
        std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + dbFile.string() + ": " + why);
    }
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string why = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        sqlite3_close(db);
        throw std::runtime_error("SQL failed on " + dbFile.string() + ": " + why);
    }
    sqlite3_close(db);
}

std::vector<Row> selectRows(const std::filesystem::path& dbFile, const std::string& sql) {
    sqlite3* db = nullptr;
    // Read-only, so a missing file fails instead of being made and a query cannot change the data.
    if (sqlite3_open_v2(dbFile.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + dbFile.string() + ": " + why);
    }
    std::vector<Row> rows;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    // rc carries both steps: SQLITE_OK lets the next step run, and is set again after each row.
    // The loop ends with SQLITE_DONE after the last row or with an error code, a failed prepare
    // included.
    while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        Row row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            if (sqlite3_column_type(stmt, c) == SQLITE_NULL)
                row.emplace_back();
            else
                row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                             static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
        }
        rows.push_back(std::move(row));
        rc = SQLITE_OK;
    }
    // Copied before finalize and close, which may replace or free the message.
    std::string why = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (rc != SQLITE_DONE) throw std::runtime_error("query failed on " + dbFile.string() + ": " + why);
    return rows;
}

#endif

namespace {

// dir/"Quelmara.dsn" for the SQLite file, with the paths as ODBC is to get them.
std::filesystem::path writeDsn(const std::filesystem::path& dir, const std::filesystem::path& dbFile, int timeoutMs,
                               bool stepwise) {
    const auto dsn = dir / "Quelmara.dsn";
#ifdef _WIN32
    // Under Wine not made absolute: that would be "Z:\\...", which the host's
    // driver cannot open.
    const std::string database = underWine() ? odbcPath(dbFile) : std::filesystem::absolute(dbFile).string();
#else
    const std::string database = std::filesystem::absolute(dbFile).string();
#endif
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(dsn, std::ios::binary | std::ios::trunc)
        << "[ODBC]\nDriver=SQLite3\nDatabase=" << database << "\nNoCreat=1\nTimeout=" << timeoutMs << "\n"
        << (stepwise ? "StepAPI=1\n" : "");
    return odbcPath(dsn);
}

}  // namespace

std::filesystem::path makeDsn(const std::filesystem::path& dir, const std::filesystem::path& dbFile, bool stepwise) {
#ifdef _WIN32
    if (underWine()) return writeDsn(dir, dbFile, 10000, stepwise);
#endif
    // Only the stepwise file comes from the tool's own writer; the other is written here, with a
    // lock timeout of 10000 ms.
    if (!stepwise) return writeDsn(dir, dbFile, 10000, false);
    auto dsn = dir / "Quelmara.dsn";
    arvelin::tools::writeSqliteDsn(dsn, dbFile);
    return dsn;
}

// The type of the third argument picks the overload: true asks for StepAPI, 1 for a lock timeout
// of one millisecond.
std::filesystem::path makeDsn(const std::filesystem::path& dir, const std::filesystem::path& dbFile,
                              int lockTimeoutMs) {
    return writeDsn(dir, dbFile, lockTimeoutMs, false);
}

#ifdef _WIN32

struct HeldTransaction::Connection {
    DriverConnection driver;
};

// DriverConnection cannot be copied or moved; the braces build it in place inside the new object.
// The sql has to begin the transaction itself, as nothing else here does.
HeldTransaction::HeldTransaction(const std::filesystem::path& dbFile, const std::string& sql)
    : connection_(new Connection{DriverConnection(dbFile, false)}) {
    connection_->driver.run(sql, "SQL failed on ");
}

HeldTransaction::~HeldTransaction() { release(); }

void HeldTransaction::release() {
    if (!connection_) return;
    // An open cursor left by the sql would make the next statement on the same handle fail, so it
    // is closed before the rollback.
    connection_->driver.closeCursor();
    connection_->driver.run("ROLLBACK", "SQL failed on ");
    connection_.reset();
}

#else

struct HeldTransaction::Connection {
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close(db); }
};

HeldTransaction::HeldTransaction(const std::filesystem::path& dbFile, const std::string& sql)
    : connection_(std::make_unique<Connection>()) {
    // A reference into connection_, so the handle is owned from the moment SQLite sets it: when
    // the constructor throws, the destroyed member closes it.
    sqlite3*& db = connection_->db;
    if (sqlite3_open(dbFile.string().c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot open " + dbFile.string() + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error("SQL failed on " + dbFile.string() + ": " + sqlite3_errmsg(db));
}

HeldTransaction::~HeldTransaction() { release(); }

void HeldTransaction::release() {
    // After an explicit release the pointer is empty, so the destructor's later call does nothing.
    if (!connection_) return;
    sqlite3_exec(connection_->db, "ROLLBACK", nullptr, nullptr, nullptr);
    connection_.reset();
}

#endif

}  // namespace arvelin::test
