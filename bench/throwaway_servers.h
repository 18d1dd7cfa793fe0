// The throwaway PostgreSQL and MariaDB servers of the tests, for the
// benchmarks that run on them: starting and stopping them, their
// command-line clients, the demo data loaded through each engine's bulk
// path, and a data source file as the README writes one.
#pragma once

#include "child_process.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace arvelin::bench {

struct Server {
    std::string engine, host, port, user, password;
};

// `text` as one word for the shell.
inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The machine's load averages (1, 5, 15 minutes): other work shares its cores.
inline std::string loadNote() {
    std::ifstream in("/proc/loadavg");
    double a = 0, b = 0, c = 0;
    in >> a >> b >> c;
    char text[80];
    std::snprintf(text, sizeof text, "load %.2f %.2f %.2f", a, b, c);
    return text;
}

// The throwaway servers of the tests, started in `state` and stopped when
// this goes.
struct Servers {
    std::filesystem::path script, state;
    std::vector<Server> list;
    Servers(std::filesystem::path s, std::filesystem::path st) : script(std::move(s)), state(std::move(st)) {
        // exec: the script's watcher stops the servers once its parent, this
        // program, has gone.
        shell("exec bash " + quoted(script.string()) + " start " + quoted(state.string()));
        std::ifstream in(state / "servers.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            Server server;
            fields >> server.engine >> server.host >> server.port >> server.user >> server.password;
            list.push_back(server);
        }
    }
    Servers(const Servers&) = delete;
    Servers& operator=(const Servers&) = delete;
    ~Servers() { std::system(("bash " + quoted(script.string()) + " stop " + quoted(state.string())).c_str()); }
    const Server& of(const std::string& engine) const {
        for (const Server& s : list)
            if (s.engine == engine) return s;
        throw std::runtime_error("no " + engine + " server started");
    }
};

// A command-line client of the server on database `database` (none: ""),
// running `sql` given with -c / -e, or, when `sql` is empty, what `extra`
// hands it (a script on its standard input, say).
inline std::string client(const Server& s, const std::string& database, const std::string& sql,
                          const std::string& extra = {}) {
    if (s.engine == "postgresql")
        return "PGPASSWORD=" + quoted(s.password) + " psql -X -q -h " + s.host + " -p " + s.port + " -U " + s.user +
               " -d " + database + " -v ON_ERROR_STOP=1 " + extra + (sql.empty() ? "" : " -c " + quoted(sql));
    return "MYSQL_PWD=" + quoted(s.password) + " mariadb --protocol=tcp -h " + s.host + " -P " + s.port + " -u " +
           s.user + (database.empty() ? "" : " -D " + database) + " " + extra + (sql.empty() ? "" : " -e " + quoted(sql));
}

// A table of the SQLite demo database as the server gets it: its columns and
// their types on each server.
struct TableCopy {
    std::string name;
    std::vector<std::string> columns;
    std::vector<std::string> postgresqlTypes, mariadbTypes;
};

// The table's rows in the server's COPY text form (a tab between columns,
// \N for NULL, backslash, tab and line ends escaped), which LOAD DATA reads
// as well.
inline void exportForCopy(const std::filesystem::path& sqliteDb, const TableCopy& table,
                          const std::filesystem::path& out) {
    std::string select;
    for (const std::string& column : table.columns) {
        const std::string value = "replace(replace(replace(replace(" + column +
                                  ", '\\', '\\\\'), char(9), '\\t'), char(10), '\\n'), char(13), '\\r')";
        if (!select.empty()) select += " || char(9) || ";
        select += "CASE WHEN " + column + " IS NULL THEN '\\N' ELSE " + value + " END";
    }
    shell("sqlite3 " + quoted(sqliteDb.string()) + " " + quoted("SELECT " + select + " FROM " + table.name) + " > " +
          quoted(out.string()));
}

// Creates the database "bench" and loads `tables` from the SQLite demo
// database through the engine's bulk path (COPY, LOAD DATA), then runs
// `afterwards` (indexes, views) and refreshes the planner's statistics.
inline void loadServer(const Server& s, const std::filesystem::path& sqliteDb, const std::filesystem::path& dir,
                       const std::vector<TableCopy>& tables, const std::string& afterwards) {
    const bool pg = s.engine == "postgresql";
    shell(client(s, pg ? "postgres" : "", "CREATE DATABASE bench"));
    for (const TableCopy& table : tables) {
        const std::vector<std::string>& types = pg ? table.postgresqlTypes : table.mariadbTypes;
        std::string columns;
        for (std::size_t i = 0; i < table.columns.size(); ++i)
            columns += (i ? ", " : "") + table.columns[i] + " " + types.at(i);
        shell(client(s, "bench", "CREATE TABLE " + table.name + " (" + columns + ")" + (pg ? "" : " ENGINE=InnoDB")));
        const std::filesystem::path data = dir / (table.name + ".copy");
        exportForCopy(sqliteDb, table, data);
        if (pg)
            shell(client(s, "bench", "\\copy " + table.name + " FROM " + quoted(data.string())));
        else
            shell(client(s, "bench", "LOAD DATA LOCAL INFILE " + quoted(data.string()) + " INTO TABLE " + table.name,
                         "--local-infile=1"));
        std::filesystem::remove(data);
    }
    if (!afterwards.empty()) shell(client(s, "bench", afterwards));
    if (pg) {
        shell(client(s, "bench", "VACUUM ANALYZE"));
    } else {
        std::string names;
        for (const TableCopy& table : tables) names += (names.empty() ? "" : ", ") + table.name;
        shell(client(s, "bench", "ANALYZE TABLE " + names, "-N > /dev/null"));
    }
}

// A data source for database "bench" as the README writes one: no setting
// about how results are read.
inline void writeServerDsn(const Server& s, const std::filesystem::path& dsn) {
    std::ofstream out(dsn);
    if (s.engine == "postgresql")
        out << "[ODBC]\nDriver=PostgreSQL Unicode\nServername=" << s.host << "\nPort=" << s.port
            << "\nDatabase=bench\nUsername=" << s.user << "\nPassword=" << s.password << "\n";
    else
        out << "[ODBC]\nDriver=MariaDB Unicode\nServer=" << s.host << "\nPort=" << s.port
            << "\nDatabase=bench\nUser=" << s.user << "\nPassword=" << s.password << "\n";
}

}  // namespace arvelin::bench
