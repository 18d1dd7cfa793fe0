#include "tests/support/fixture.h"

#include "tools/dsn_file.h"

#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <chrono>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace arvelin::test {

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const auto base = std::filesystem::temp_directory_path();
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (;;) {
        auto candidate = base / ("arvelin-test-" + std::to_string(getpid()) + "-" + std::to_string(stamp) + "-" +
                                 std::to_string(counter++));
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

void runSql(const std::filesystem::path& dbFile, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(dbFile.string().c_str(), &db) != SQLITE_OK) {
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

std::vector<std::optional<std::string>> selectColumn(const std::filesystem::path& dbFile, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbFile.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + dbFile.string() + ": " + why);
    }
    std::vector<std::optional<std::string>> values;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (sqlite3_column_type(stmt, 0) == SQLITE_NULL)
            values.emplace_back();
        else
            values.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                                            static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0))));
        rc = SQLITE_OK;
    }
    std::string why = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (rc != SQLITE_DONE) throw std::runtime_error("query failed on " + dbFile.string() + ": " + why);
    return values;
}

std::filesystem::path makeDsn(const std::filesystem::path& dir, const std::filesystem::path& dbFile, bool stepwise) {
    auto dsn = dir / "Quelmara.dsn";
    if (stepwise) {
        arvelin::tools::writeSqliteDsn(dsn, dbFile);
    } else {
        std::ofstream(dsn, std::ios::binary | std::ios::trunc)
            << "[ODBC]\nDriver=SQLite3\nDatabase=" << std::filesystem::absolute(dbFile).string()
            << "\nNoCreat=1\nTimeout=10000\n";
    }
    return dsn;
}

std::filesystem::path makeDsn(const std::filesystem::path& dir, const std::filesystem::path& dbFile,
                              int lockTimeoutMs) {
    auto dsn = dir / "Quelmara.dsn";
    std::ofstream(dsn) << "[ODBC]\nDriver=SQLite3\nDatabase=" << std::filesystem::absolute(dbFile).string()
                       << "\nNoCreat=1\nTimeout=" << lockTimeoutMs << "\n";
    return dsn;
}

HeldTransaction::HeldTransaction(const std::filesystem::path& dbFile, const std::string& sql) {
    if (sqlite3_open(dbFile.string().c_str(), &db_) != SQLITE_OK) {
        std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw std::runtime_error("cannot open " + dbFile.string() + ": " + why);
    }
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::string why = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        throw std::runtime_error("SQL failed on " + dbFile.string() + ": " + why);
    }
}

HeldTransaction::~HeldTransaction() { release(); }

void HeldTransaction::release() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace arvelin::test
