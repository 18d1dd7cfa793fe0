/*
 * Gives a test a database of its own on one of three engines and the SQL access to fill and
 * inspect it. The constructor works out the connection settings, creates the database on a server
 * engine through a separate admin connection, and writes the settings to a data source file.
 * Statements and queries then share one connection, opened on first use from the same settings, so
 * transactions, locks and session settings carry over between calls. The destructor closes it
 * before dropping the database; an empty admin connection string marks SQLite, whose file goes
 * with the temporary folder.
 */
#include "tests/support/engines.h"

#include "db/odbc.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace arvelin::test {

namespace {

using Settings = std::map<std::string, std::string>;

// Unset, empty and "0" all mean no; any other value, even "no", asks for the skip.
bool skipRequested() {
    const char* skip = std::getenv("ARVELIN_SKIP_SERVERS");
    return skip && *skip && std::string(skip) != "0";
}

struct Server {
    std::string host, port, user, password;
};

// The line the server script wrote for this engine.
Server serverFor(EngineKind kind) {
    const std::filesystem::path info = std::filesystem::path(ARVELIN_DB_SERVERS_DIR) / "servers.txt";
    std::ifstream in(info);
    if (!in)
        throw std::runtime_error(
            "the throwaway database servers are not running (no " + info.string() +
            "): ctest starts them with its test db_servers_start, whose output says why they did not start; "
            "set ARVELIN_SKIP_SERVERS=1 to skip the PostgreSQL and MariaDB tests on purpose");
    std::string line;
    // Fields are split at white space in a fixed order, and the first line for the engine wins.
    // SQLite matches no line, so asking for it ends in the exception below.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string engine;
        Server s;
        fields >> engine >> s.host >> s.port >> s.user >> s.password;
        if ((engine == "postgresql" && kind == EngineKind::PostgreSQL) ||
            (engine == "mariadb" && kind == EngineKind::MariaDB))
            return s;
    }
    throw std::runtime_error(info.string() + " names no " + engineName(kind) + " server");
}

std::string connectionStringOf(const Settings& settings) {
    std::string text;
    for (const auto& [key, value] : settings) {
        if (value.empty()) continue;
        text += key + "=" + (key == "Driver" ? "{" + value + "}" : value) + ";";
    }
    return text;
}

void writeDataSource(const std::filesystem::path& file, const Settings& settings) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "[ODBC]\n";
    // Empty values are left out, which is how writeDsn removes a setting.
    for (const auto& [key, value] : settings)
        if (!value.empty()) out << key << "=" << value << "\n";
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

db::OdbcError statementError(SQLHSTMT h, const std::string& context) {
    return db::OdbcError(context, db::readDiagnostics(SQL_HANDLE_STMT, h));
}

// Runs sql with text parameters on a connection with autocommit on.
void execute(db::Connection& connection, const std::string& sql, const Row& parameters) {
    db::Statement st(connection);
    // ODBC keeps the addresses bound below and reads them at execution, so this vector gets its
    // full size before the loop and must not grow, and the parameter texts must outlive
    // execDirect.
    std::vector<SQLLEN> lengths(parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const auto& p = parameters[i];
        lengths[i] = p ? static_cast<SQLLEN>(p->size()) : SQL_NULL_DATA;
        auto* data = p ? reinterpret_cast<SQLPOINTER>(const_cast<char*>(p->data())) : nullptr;
        // An empty text and NULL are both bound with column size 1, since a driver may refuse 0;
        // the length entry tells them apart, 0 against SQL_NULL_DATA.
        db::check(SQLBindParameter(st.handle(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                   SQL_VARCHAR, p ? std::max<std::size_t>(p->size(), 1) : 1, 0, data,
                                   p ? static_cast<SQLLEN>(p->size()) : 0, &lengths[i]),
                  SQL_HANDLE_STMT, st.handle(), "binding a parameter");
    }
    st.execDirect(sql);
}

}  // namespace

std::string engineName(EngineKind kind) {
    switch (kind) {
    case EngineKind::SQLite: return "SQLite";
    case EngineKind::PostgreSQL: return "PostgreSQL";
    case EngineKind::MariaDB: return "MariaDB";
    }
    return "?";
}

std::string skipReason(EngineKind kind) {
    if (kind == EngineKind::SQLite || !skipRequested()) return {};
    return "ARVELIN_SKIP_SERVERS is set: no " + engineName(kind) + " server in this run";
}

EngineDb::EngineDb(EngineKind kind) : kind_(kind) {
    dsn_ = odbcPath(dir_.path / "Quelmara.dsn");
    static std::atomic<unsigned> counter{0};
    // The process number keeps test programs running at once apart, and the counter keeps objects
    // in one program apart: process 4711 makes arvelin_4711_0, then arvelin_4711_1.
    databaseName_ = "arvelin_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    switch (kind) {
    case EngineKind::SQLite: {
        const auto file = dir_.path / "keys.sqlite";
        runSql(file, "");   // the empty database file
        // NoCreat keeps the driver from making a missing file, which is why the file is made
        // first.
        settings_ = {{"Driver", "SQLite3"}, {"Database", odbcPath(file)}, {"NoCreat", "1"}, {"Timeout", "10000"},
                     {"StepAPI", "1"}};
        break;
    }
    case EngineKind::PostgreSQL: {
        const Server s = serverFor(kind);
        password_ = s.password;
        settings_ = {{"Driver", "PostgreSQL Unicode"}, {"Servername", s.host}, {"Port", s.port},
                     {"Database", "postgres"}, {"Username", s.user}, {"Password", s.password}};
        // Taken before Database changes to the new name: the admin connection needs a database
        // that already exists, and PostgreSQL cannot drop the one it is connected to.
        adminConnection_ = connectionStringOf(settings_);
        settings_["Database"] = databaseName_;
        break;
    }
    case EngineKind::MariaDB: {
        const Server s = serverFor(kind);
        password_ = s.password;
        settings_ = {{"Driver", "MariaDB Unicode"}, {"Server", s.host}, {"Port", s.port},
                     {"User", s.user}, {"Password", s.password}};
        adminConnection_ = connectionStringOf(settings_);
        settings_["Database"] = databaseName_;
        break;
    }
    }
    if (!adminConnection_.empty()) {
        db::Connection admin;
        try {
            admin.connect(adminConnection_);
            execute(admin, "CREATE DATABASE " + databaseName_, {});
        } catch (const db::OdbcError& e) {
            throw std::runtime_error("the " + engineName(kind) + " server does not answer: " + e.detail());
        }
    }
    writeDataSource(dsn_, settings_);
}

EngineDb::~EngineDb() {
    // Closed first, so that no session of this object is still using the database when it is
    // dropped; FORCE ends those that others left open on PostgreSQL.
    own_.reset();
    if (adminConnection_.empty()) return;
    try {
        db::Connection admin;
        admin.connect(adminConnection_);
        execute(admin,
                "DROP DATABASE " + databaseName_ + (kind_ == EngineKind::PostgreSQL ? " WITH (FORCE)" : ""), {});
    } catch (const db::OdbcError&) {
        // The server and all its databases go at the end of the run anyway.
    }
}

std::filesystem::path EngineDb::writeDsn(const std::string& fileName,
                                         const std::map<std::string, std::string>& changes) const {
    Settings settings = settings_;
    for (const auto& [key, value] : changes) settings[key] = value;
    const std::filesystem::path file = odbcPath(dir_.path / fileName);
    writeDataSource(file, settings);
    return file;
}

std::string EngineDb::timestampType() const { return kind_ == EngineKind::MariaDB ? "DATETIME" : "TIMESTAMP"; }

// TableLock depends on this being one session: its ROLLBACK or UNLOCK TABLES must reach the
// connection that took the lock.
db::Connection& EngineDb::own() const {
    if (!own_) {
        own_ = std::make_unique<db::Connection>();
        own_->connect(connectionStringOf(settings_));
    }
    return *own_;
}

void EngineDb::run(const std::string& sql, const Row& parameters) const { execute(own(), sql, parameters); }

void EngineDb::runEach(const std::string& sql, const std::vector<Row>& parameterRows) const {
    for (const Row& parameters : parameterRows) execute(own(), sql, parameters);
}

std::vector<Row> EngineDb::select(const std::string& sql, int lockTimeoutSeconds) const {
    db::Connection& connection = own();
    if (lockTimeoutSeconds > 0) {
        const std::string seconds = std::to_string(lockTimeoutSeconds);
        // These settings stay with the shared connection. SQLite gets none here, as its wait comes
        // from Timeout in the data source settings.
        if (kind_ == EngineKind::PostgreSQL) execute(connection, "SET lock_timeout = '" + seconds + "s'", {});
        // MariaDB has two limits: the first covers table and metadata locks, such as TableLock
        // takes, the second InnoDB row locks.
        if (kind_ == EngineKind::MariaDB)
            execute(connection, "SET SESSION lock_wait_timeout = " + seconds +
                                    ", SESSION innodb_lock_wait_timeout = " + seconds, {});
    }
    db::Statement st(connection);
    st.execDirect(sql);
    const short columns = st.columnCount();
    std::vector<Row> rows;
    for (;;) {
        SQLRETURN rc = SQLFetch(st.handle());
        if (rc == SQL_NO_DATA) break;
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) throw statementError(st.handle(), "fetching " + sql);
        Row row;
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
            std::string value;
            bool null = false;
            char piece[4096];
            // A long value arrives in pieces of 4095 bytes plus a terminating zero. For 5000 bytes
            // the first call reports SQL_SUCCESS_WITH_INFO and gives 4095, the second SQL_SUCCESS
            // and the last 905.
            for (;;) {
                SQLLEN n = 0;
                rc = SQLGetData(st.handle(), c, SQL_C_CHAR, piece, sizeof piece, &n);
                if (rc == SQL_NO_DATA) break;
                if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
                    throw statementError(st.handle(), "reading " + sql);
                if (n == SQL_NULL_DATA) {
                    null = true;
                    break;
                }
                if (rc == SQL_SUCCESS) {
                    value.append(piece, static_cast<std::size_t>(n));
                    break;
                }
                value.append(piece, sizeof piece - 1);   // cut: more follows
            }
            row.push_back(null ? std::nullopt : std::optional<std::string>(value));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace arvelin::test
