// A fresh database on each engine the tool is tested on: a SQLite file, or a
// database of its own on the throwaway PostgreSQL or MariaDB server that the
// test run starts (tests/servers/db_servers.sh), each with a file data source
// the tool can be pointed at. Statements and checks go through connections of
// their own, so what a test sees is what the database committed.
#pragma once

#include "db/odbc.h"
#include "tests/support/fixture.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace arvelin::test {

enum class EngineKind { SQLite, PostgreSQL, MariaDB };

std::string engineName(EngineKind kind);
inline void PrintTo(EngineKind kind, std::ostream* out) { *out << engineName(kind); }

// Why the tests of this engine are to be skipped ("" when they run): only
// ever on request, ARVELIN_SKIP_SERVERS set for a quick local run.
std::string skipReason(EngineKind kind);

class EngineDb {
public:
    // Throws std::runtime_error with the cause when the engine cannot be
    // reached (its server was not started or does not answer).
    explicit EngineDb(EngineKind kind);
    ~EngineDb();
    EngineDb(const EngineDb&) = delete;
    EngineDb& operator=(const EngineDb&) = delete;

    EngineKind kind() const { return kind_; }
    const std::filesystem::path& folder() const { return dir_.path; }
    // "Quelmara.dsn" in a folder of its own.
    const std::filesystem::path& dsn() const { return dsn_; }
    // Another data source file for the same database, with settings replaced
    // or added (an empty value removes the setting).
    std::filesystem::path writeDsn(const std::string& fileName,
                                   const std::map<std::string, std::string>& changes) const;
    const std::string& password() const { return password_; }

    // Column types as the engine spells them.
    std::string timestampType() const;

    // Runs one statement with text parameters through a connection of its
    // own (one for the object's life) that commits at once. Throws
    // arvelin::db::OdbcError.
    void run(const std::string& sql, const Row& parameters = {}) const;
    // Runs one statement once per row of parameters, on one such connection.
    void runEach(const std::string& sql, const std::vector<Row>& parameterRows) const;
    // Every row of a query, each value as text (nullopt for NULL), read one
    // value at a time with SQLGetData through the same connection. With
    // lockTimeoutSeconds, a query that waits longer for a lock throws (and so
    // do later ones).
    std::vector<Row> select(const std::string& sql, int lockTimeoutSeconds = 0) const;

private:
    db::Connection& own() const;

    EngineKind kind_;
    TempDir dir_;
    std::filesystem::path dsn_;
    std::string databaseName_;
    std::string adminConnection_;   // server engines: to create and drop the database
    std::string password_;
    std::map<std::string, std::string> settings_;   // the data source file's lines
    mutable std::unique_ptr<db::Connection> own_;
};

// Another session's lock that keeps every other session from reading
// `table` until it is destroyed (SQLite locks the whole file).
class TableLock {
public:
    TableLock(const EngineDb& db, const std::string& table) : db_(db) {
        switch (db.kind()) {
        case EngineKind::SQLite: db.run("BEGIN EXCLUSIVE"); break;
        case EngineKind::PostgreSQL:
            db.run("BEGIN");
            db.run("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE");
            break;
        case EngineKind::MariaDB: db.run("LOCK TABLES " + table + " WRITE"); break;
        }
    }
    ~TableLock() { db_.run(db_.kind() == EngineKind::MariaDB ? "UNLOCK TABLES" : "ROLLBACK"); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    const EngineDb& db_;
};

}  // namespace arvelin::test
