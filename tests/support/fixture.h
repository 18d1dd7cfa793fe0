// Helpers shared by the tests: a private temporary folder, files read and
// written byte for byte, SQL run straight on a SQLite file (to build and
// inspect databases without going through the code under test) and a file
// data source pointing at such a file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace arvelin::test {

// One row of a query, each value as text; nullopt for NULL.
using Row = std::vector<std::optional<std::string>>;

// A fresh folder under the system temp folder, removed with all its content.
// The first one a test program makes also removes those that test programs
// which were killed before they could clean up left behind.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path path;
};

// The names of the entries directly inside `dir`.
std::set<std::string> fileNames(const std::filesystem::path& dir);

// The whole content of a file, byte for byte ("" when it cannot be read).
std::string readFile(const std::filesystem::path& file);

// Replaces the file's content with `bytes`, byte for byte.
void writeFile(const std::filesystem::path& file, const std::string& bytes);

// Runs `sql` (any number of statements) on the SQLite file, creating it when
// missing. Throws std::runtime_error with SQLite's message on failure.
void runSql(const std::filesystem::path& dbFile, const std::string& sql);

// Every row `sql` returns, read straight through SQLite from the existing
// file. Throws std::runtime_error on failure.
std::vector<Row> selectRows(const std::filesystem::path& dbFile, const std::string& sql);

// The first column of those rows.
std::vector<std::optional<std::string>> selectColumn(const std::filesystem::path& dbFile, const std::string& sql);

// `file` as the tool and ODBC are to get it, in a connection string or a data
// source file: file.string(), on Windows in UTF-8, and under Wine in the
// host's spelling, since ODBC calls go on to the host's driver manager and
// driver there. The tool also takes the data source file itself in the
// Windows spelling and hands the host's path on; the database file a data
// source names is read by the host's driver as it is written.
std::string odbcPath(const std::filesystem::path& file);

// Writes dir/"Quelmara.dsn" pointing at dbFile and returns its path (as ODBC
// is to get it): the one the demo generator writes, or with `stepwise` false
// one without StepAPI=1, whose driver copies a whole result when it runs the
// query.
std::filesystem::path makeDsn(const std::filesystem::path& dir, const std::filesystem::path& dbFile,
                              bool stepwise = true);

// The same with the driver's lock timeout in milliseconds, so a test that
// meets a lock waits only that long.
std::filesystem::path makeDsn(const std::filesystem::path& dir, const std::filesystem::path& dbFile,
                              int lockTimeoutMs);

// Another program's connection to the SQLite file: runs `sql` (for example
// "BEGIN; SELECT count(*) FROM t;" for a read lock, "BEGIN IMMEDIATE;" for a
// write lock) and keeps its transaction, and so its locks, until release().
class HeldTransaction {
public:
    HeldTransaction(const std::filesystem::path& dbFile, const std::string& sql);
    ~HeldTransaction();
    HeldTransaction(const HeldTransaction&) = delete;
    HeldTransaction& operator=(const HeldTransaction&) = delete;
    void release();

private:
    struct Connection;   // the other program's own connection
    std::unique_ptr<Connection> connection_;
};

}  // namespace arvelin::test
