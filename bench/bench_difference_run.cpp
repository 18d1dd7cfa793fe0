// What the user waits for in a difference run, and what the process holds,
// beside peers that compute the same answer, on one database, repeated.
// Every measurement runs in a child process of its own, so its peak resident
// memory is that of the whole process, the ODBC driver's copy of any rows
// included.
//
//   bench_difference_run [FIRST_KEYS [SECOND_KEYS [FOLDER [REPEATS [nopeers]]]]]
//
// Defaults: 10,000,000 and 15,000,000 keys in /tmp/arvelin-bench, 3 repeats.
// The keys-only demo database is made once per size and kept for later runs.
//
//   tool      the user's whole wait: the start-up check and the opening of
//             both key queries (as the main window does before "Data were
//             initialized!"), then "Check": both lists read, compared, the
//             grid filled and both run files written
//   window    the same through the real main window (offscreen), from the
//             making of the application until "Check" has returned: what the
//             window adds to the wait (its grid, its progress, its thread)
//   2 shells  two sqlite3 shells reading the two key views at the same time
//   peers     sqlite3 shells (and sort, join) listing the first view's keys the second lacks,
//             with the tool's rules in the SQL: keys trimmed of codes 1-32 at
//             both ends, NULL and blank keys never listed
//   ODBC floor  both views read through ODBC in two threads at once, with
//             the tool's connection settings and bound arrays of 1,000 rows,
//             nothing done with the keys: the least that reading the lists
//             through ODBC costs, on every engine; the targets are the tool's
//             whole wait and CPU within 1.1x of it
//   C-API floor  a small program reading both views through the SQLite C API
//             in two threads at once: what reading the lists costs at the least
// Once at the end: the tool through a data source without StepAPI=1 (the
// tool adds it to its own connection string).
//
//   bench_difference_run FIRST SECOND FOLDER REPEATS [nopeers] --engine=postgresql|mariadb
//
// On a server: starts the throwaway servers the tests use
// (tests/servers/db_servers.sh), loads the same demo lists through the
// engine's bulk path (COPY, LOAD DATA) into tables with the demo's index and
// views, and measures the tool beside two command-line clients reading both
// views at once (psql COPY ... TO STDOUT, mariadb --quick) and the engine's
// own anti-join on the trimmed keys, computing the same count. The servers
// are stopped at the end. With --sorted-views the views also sort what they
// group and the tables have no index: views computed whole before their
// first row, where start-up waits for the server.
#include "child_process.h"
#include "throwaway_servers.h"
#include "window_check.h"
#include "base/background.h"
#include "compare/difference_run.h"
#include "db/engine.h"
#include "db/key_queries.h"
#include "db/session.h"
#include "files/grid_text_file.h"
#include "files/run_times_file.h"
#include "tools/demo_db.h"
#include "tools/dsn_file.h"
#include "workflow/difference_run.h"
#include "workflow/grid_source.h"
#include "workflow/key_loading.h"
#include "workflow/progress.h"
#include "workflow/result_grid.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace arvelin;
using bench::countLines;
using bench::shell;
using bench::client;
using bench::loadNote;
using bench::quoted;

namespace {

struct Result {
    double seconds = 0;
    double cpuSeconds = 0;   // user + system of the child and what it ran
    long peakKb = 0;
    long long count = -1;
    std::string note;
};

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Runs `work` in a child; the child reports its elapsed time and a count.
Result measure(const std::string& name, const std::function<long long(std::string& note)>& work) {
    const bench::ChildReport child = bench::runInChild([&] {
        std::string note;
        const auto t0 = Clock::now();
        long long count = -1;
        try {
            count = work(note);
        } catch (const std::exception& e) {
            note = std::string("FAILED: ") + e.what();
        }
        return std::to_string(since(t0)) + " " + std::to_string(count) + " " + note;
    });
    Result r;
    r.peakKb = child.peakKb;
    r.cpuSeconds = child.cpuSeconds;
    char note[4096] = {0};
    std::sscanf(child.text.c_str(), "%lf %lld %4095[^\n]", &r.seconds, &r.count, note);
    r.note = note + (child.ending.empty() ? std::string() : " (child " + child.ending + ")");
    std::printf("  %-34s %8.2f s  CPU %7.2f s  %7.0f MB  %s\n", name.c_str(), r.seconds, r.cpuSeconds,
                r.peakKb / 1024.0, r.note.c_str());
    std::fflush(stdout);
    return r;
}

// The tool's work from start-up to the end of "Check", without the window.
// `checkApart`: start-up as it was before the check handed its query on,
// for comparison: the check ran the first query with a row limit and closed
// it, then both queries were opened at once.
long long toolRun(const fs::path& dsn, const fs::path& out, std::string& note, bool checkApart = false) {
    const auto t0 = Clock::now();
    db::Session s(dsn.string());
    workflow::KeyChannels channels;
    if (checkApart) {
        s.OpenChannel(db::ChannelId::FirstKeys, std::string(db::kFirstQuery) + " LIMIT 1");
        s.endChannel(db::ChannelId::FirstKeys);
        workflow::openKeyQueries(s, channels);
    } else {
        // As start-up does it: the check opens the first key query and
        // leaves it open, the second one is opened beside it.
        std::optional<db::OdbcError> failure;
        base::runBoth([&] { failure = s.checkFirstQuery(); },
                      [&] { workflow::openKeyQuery(s, channels, db::ChannelId::SecondKeys); });
        if (failure) throw std::runtime_error("start-up check failed: " + failure->detail());
        workflow::openKeyQuery(s, channels, db::ChannelId::FirstKeys);
    }
    for (const std::string& cause : channels.failures)
        if (!cause.empty()) throw std::runtime_error("a key query did not open: " + cause);
    const double opened = since(t0);

    const auto t1 = Clock::now();
    compare::KeyList ever, erdk;
    workflow::Progress progress;
    workflow::loadBothLists(s, ever, erdk, progress.firstKeysRead, progress.secondKeysRead);
    s.CloseSession();
    const double loaded = since(t1);
    const auto everCount = compare::CountKeys(ever);
    const auto erdkCount = compare::CountKeys(erdk);
    const std::size_t listBytes = ever.memoryBytes() + erdk.memoryBytes();
    compare::KeyList diffs;
    const auto t2 = Clock::now();
    const auto method = compare::findDifferences(ever, erdk, diffs, progress.comparing);
    const double compared = since(t2);
    workflow::ResultGrid grid;
    grid.setTitle(0, "NR");
    grid.setTitle(1, "VKONTO");
    for (std::size_t i = 0; i < diffs.size(); ++i) grid.appendDifference(diffs.at(i));
    files::writeRunTimesFile((out / "startstop.txt").string(), "01.01.2025 00:00:00", "01.01.2025 00:00:01");
    files::SaveStringGridToFile(workflow::ResultGridSource(grid), (out / "diff_vkonto1.txt").string());
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "start-up %.2f s + Check %.2f s (read %.2f, %s %.2f); V1:%lld V2:%lld, lists %.1f bytes/key",
                  opened, since(t1), loaded, method == compare::CompareMethod::Merge ? "merge" : "index", compared,
                  static_cast<long long>(everCount), static_cast<long long>(erdkCount),
                  double(listBytes) / double(ever.size() + erdk.size()));
    note = buf;
    // The session tuned the SQLite library before its first connection;
    // a library in use already would keep its defaults, and its slower figures.
    if (!db::prepareEngineLibraries()) note += "; SQLite library left as it was";
    return static_cast<long long>(diffs.size());
}

// The same wait through the real main window.
long long windowRun(const fs::path& dsn, const fs::path& out, std::string& note) {
    const bench::WindowCheck w = bench::checkThroughWindow(fs::absolute(dsn).string(), out.string() + "/");
    char buf[200];
    std::snprintf(buf, sizeof buf, "start-up %.2f s + Check %.2f s", w.startUpSeconds, w.checkSeconds);
    note = buf;
    return w.differences;
}

struct Spread {
    double low = 0, median = 0, high = 0;
};

Spread spreadOf(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

void printSpread(const char* what, const std::vector<double>& values, const char* unit) {
    const Spread s = spreadOf(values);
    std::printf("  %-44s median %7.2f%s  (%.2f .. %.2f)\n", what, s.median, unit, s.low, s.high);
}

// Every row of `sql` through the SQLite C API, each key's text touched
// (its length summed) as a reader must; the number of rows.
// The tool's work and the window, one after the other, taking turns to go
// first from round to round: the second of two runs meets the caches the
// first has warmed (or the memory it has left to the system to give back),
// and neither side is to be always the one that does.
std::pair<Result, Result> toolAndWindow(int round, const fs::path& dsn, const fs::path& dir) {
    const auto tool = [&] {
        return measure("tool: start-up + Check", [&](std::string& note) { return toolRun(dsn, dir / "out", note); });
    };
    const auto window = [&] {
        return measure("window: start-up + Check",
                       [&](std::string& note) { return windowRun(dsn, dir / "out-window", note); });
    };
    if (round % 2 == 1) {
        Result first = tool();
        return {std::move(first), window()};
    }
    Result first = window();
    return {tool(), std::move(first)};
}

long long readAllRows(const fs::path& db, const char* sql, std::size_t& bytes) {
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + db.string());
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        throw std::runtime_error(std::string("cannot prepare ") + sql);
    }
    long long rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        if (const unsigned char* text = sqlite3_column_text(st, 0)) bytes += std::strlen(reinterpret_cast<const char*>(text));
        ++rows;
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return rows;
}

// The physical floor of reading both lists: both views through the C API,
// in two threads at once, tuned as the tool tunes the library.
long long cApiFloor(const fs::path& db, std::string& note) {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    std::size_t firstBytes = 0, secondBytes = 0;
    long long firstRows = 0, secondRows = 0;
    std::thread other([&] { secondRows = readAllRows(db, db::kSecondQuery, secondBytes); });
    firstRows = readAllRows(db, db::kFirstQuery, firstBytes);
    other.join();
    note = std::to_string(firstRows) + " + " + std::to_string(secondRows) + " rows";
    return firstRows + secondRows;
}

// The ODBC floor: both key queries read through the driver manager and the
// engine's ODBC driver, in two threads at once, each on a connection of its
// own made from the tool's connection string (with the settings the tool
// adds for its key channels, and SQLite's library tuned as the tool tunes
// it), the rows fetched 1,000 at a time into bound arrays, nothing done with
// a key but its length summed: what reading the lists through ODBC costs at
// the least.
long long readAllRowsOdbc(const std::string& connection, const char* sql, std::size_t& bytes) {
    constexpr SQLULEN kRows = 1000;
    constexpr SQLLEN kWidth = 256;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT st = SQL_NULL_HSTMT;
    const auto fail = [&](const std::string& what) {
        if (st != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, st);
        if (dbc != SQL_NULL_HDBC) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
        throw std::runtime_error("ODBC floor: " + what);
    };
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) fail("no environment");
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) fail("no connection handle");
    std::string text = connection;
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT)))
        fail("cannot connect");
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st))) fail("no statement handle");
    std::vector<char> values(kRows * kWidth);
    std::vector<SQLLEN> lengths(kRows);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_BY_COLUMN, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    if (!SQL_SUCCEEDED(SQLBindCol(st, 1, SQL_C_CHAR, values.data(), kWidth, lengths.data()))) fail("cannot bind");
    if (!SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS)))
        fail(std::string("cannot run ") + sql);
    long long rows = 0;
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(st))) {
        for (SQLULEN i = 0; i < fetched; ++i)
            if (lengths[i] > 0) bytes += static_cast<std::size_t>(lengths[i]);
        rows += static_cast<long long>(fetched);
    }
    if (rc != SQL_NO_DATA) fail(std::string("a fetch failed in ") + sql);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return rows;
}

long long odbcFloor(const fs::path& dsn, std::string& note) {
    db::prepareEngineLibraries();
    const std::string connection = db::connectionString(fs::absolute(dsn).string()) + db::streamingSettings();
    std::size_t firstBytes = 0, secondBytes = 0;
    long long firstRows = 0, secondRows = 0;
    base::runBoth([&] { firstRows = readAllRowsOdbc(connection, db::kFirstQuery, firstBytes); },
                  [&] { secondRows = readAllRowsOdbc(connection, db::kSecondQuery, secondBytes); });
    note = std::to_string(firstRows) + " + " + std::to_string(secondRows) + " rows, arrays of 1,000";
    return firstRows + secondRows;
}

// The tool with start-up as before, beside the tool of this round: start-up
// alone and the whole wait.
struct StartUpAsBefore {
    std::vector<double> startUpNow, startUpBefore, wholeBefore, ratio;
    static double startUpOf(const Result& r) {
        double s = 0;
        std::sscanf(r.note.c_str(), "start-up %lf", &s);
        return s;
    }
    void add(const Result& tool, const fs::path& dsn, const fs::path& out) {
        const Result before = measure("tool, start-up as before", [&](std::string& note) {
            return toolRun(dsn, out, note, true);
        });
        if (before.count != tool.count) std::printf("  !! start-up as before lists %lld keys, the tool %lld\n", before.count, tool.count);
        startUpNow.push_back(startUpOf(tool));
        startUpBefore.push_back(startUpOf(before));
        wholeBefore.push_back(before.seconds);
        ratio.push_back(tool.seconds / before.seconds);
    }
    void print() const {
        printSpread("start-up: the check hands its query on", startUpNow, " s");
        printSpread("start-up as before (check apart)", startUpBefore, " s");
        printSpread("tool with start-up as before: whole wait", wholeBefore, " s");
        printSpread("ratio whole wait now / as before", ratio, "");
    }
};

// The tool beside the ODBC floor in one round: wall and CPU ratios.
struct FloorRatios {
    std::vector<double> floorSeconds, floorCpu, wall, cpu;
    void add(const Result& tool, const fs::path& dsn) {
        const Result floor = measure("ODBC floor: 2 threads reading", [&](std::string& note) {
            return odbcFloor(dsn, note);
        });
        floorSeconds.push_back(floor.seconds);
        floorCpu.push_back(floor.cpuSeconds);
        wall.push_back(tool.seconds / floor.seconds);
        cpu.push_back(tool.cpuSeconds / floor.cpuSeconds);
        std::printf("  ratios: tool / ODBC floor %.2f (CPU %.2f)\n", wall.back(), cpu.back());
    }
    void print() const {
        printSpread("ODBC floor: 2 threads reading", floorSeconds, " s");
        printSpread("CPU: ODBC floor", floorCpu, " s");
        printSpread("ratio tool / ODBC floor (target <= 1.1)", wall, "");
        printSpread("CPU ratio tool / ODBC floor (target <= 1.1)", cpu, "");
    }
};

// ------------------------------------------------------------------ servers

// The keys-only demo lists with the demo's indexes and views. With
// `sortedViews`, views sorted on top of their grouping and tables without
// indexes: views the server computes whole before their first row.
void loadServer(const bench::Server& s, const fs::path& sqliteDb, const fs::path& dir, bool sortedViews) {
    const std::vector<bench::TableCopy> tables = {
        {"EVERFKKVKPBUT000", {"VKONTO"}, {"VARCHAR(40)"}, {"VARCHAR(40)"}},
        {"ERDK_VAL", {"VKONT"}, {"VARCHAR(40)"}, {"VARCHAR(40)"}},
    };
    const std::string indexes = sortedViews ? ""
                                            : "CREATE INDEX EVERFKKVKPBUT000_VKONTO ON EVERFKKVKPBUT000 (VKONTO); "
                                              "CREATE INDEX ERDK_VAL_VKONT ON ERDK_VAL (VKONT); ";
    const std::string sorted = sortedViews ? " ORDER BY " : "";
    bench::loadServer(s, sqliteDb, dir, tables,
                      indexes +
                          "CREATE VIEW EVERFKKVKPBUT000_GROUP_VKONTO AS SELECT VKONTO FROM EVERFKKVKPBUT000 GROUP BY "
                          "VKONTO" + (sortedViews ? sorted + "VKONTO" : "") +
                          "; CREATE VIEW ERDK_VAL_VKONT_GROUP_VKONT AS SELECT VKONT FROM ERDK_VAL GROUP BY VKONT" +
                          (sortedViews ? sorted + "VKONT" : "") + ";");
}

int serverMain(const std::string& engine, long long firstKeys, long long secondKeys, const fs::path& dir,
               const fs::path& sqliteDb, int repeats, bool withPeers, bool sortedViews) {
    const bench::Servers servers(fs::path(ARVELIN_SOURCE_DIR) / "tests/servers/db_servers.sh", dir / ("servers-" + engine));
    const bench::Server& s = servers.of(engine);
    std::printf("loading %lld + %lld keys into %s (bulk path) ...\n", firstKeys, secondKeys, engine.c_str());
    measure("loading the database", [&](std::string&) {
        loadServer(s, sqliteDb, dir, sortedViews);
        return 0;
    });
    const fs::path dsn = dir / ("keys-" + engine + ".dsn");
    bench::writeServerDsn(s, dsn);
    const fs::path peerOut = dir / "out" / "peer.txt";
    // The tool's trimming in SQL: every code from 1 to 32 at both ends.
    std::string anti;
    if (engine == "postgresql") {
        const std::string codes = "(SELECT string_agg(chr(c), '') FROM generate_series(1, 32) c)";
        anti = "SELECT count(*) FROM (SELECT btrim(VKONTO, " + codes +
               ") AS k FROM EVERFKKVKPBUT000_GROUP_VKONTO) e WHERE k <> '' AND NOT EXISTS (SELECT 1 FROM (SELECT "
               "btrim(VKONT, " + codes + ") AS k FROM ERDK_VAL_VKONT_GROUP_VKONT) r WHERE r.k = e.k)";
    } else {
        const std::string trim = "REGEXP_REPLACE({}, '^[\\\\x01-\\\\x20]+|[\\\\x01-\\\\x20]+$', '')";
        const auto trimmed = [&](const std::string& column) {
            std::string t = trim;
            return t.replace(t.find("{}"), 2, column);
        };
        // A join on the trimmed keys gets no index of its own: the second
        // list's trimmed keys go to an indexed temporary table first.
        anti = "CREATE TEMPORARY TABLE r (k VARCHAR(40) COLLATE utf8mb4_bin, INDEX (k)) SELECT " + trimmed("VKONT") +
               " AS k FROM ERDK_VAL_VKONT_GROUP_VKONT; SELECT count(*) FROM (SELECT " + trimmed("VKONTO") +
               " COLLATE utf8mb4_bin AS k FROM EVERFKKVKPBUT000_GROUP_VKONTO) e WHERE k <> '' AND NOT EXISTS "
               "(SELECT 1 FROM r WHERE r.k = e.k)";
    }
    const std::string twoClients =
        engine == "postgresql"
            ? client(s, "bench", "COPY (SELECT * FROM EVERFKKVKPBUT000_GROUP_VKONTO) TO STDOUT") + " > /dev/null & " +
                  client(s, "bench", "COPY (SELECT * FROM ERDK_VAL_VKONT_GROUP_VKONT) TO STDOUT") + " > /dev/null; wait"
            : client(s, "bench", "SELECT * FROM EVERFKKVKPBUT000_GROUP_VKONTO", "--quick -N") + " > /dev/null & " +
                  client(s, "bench", "SELECT * FROM ERDK_VAL_VKONT_GROUP_VKONT", "--quick -N") + " > /dev/null; wait";

    std::printf("difference run on %s, %lld + %lld keys, %d repeats%s\n", engine.c_str(), firstKeys, secondKeys, repeats,
                sortedViews ? ", sorted views without indexes" : "");
    std::vector<double> toolSeconds, clientsSeconds, antiSeconds, toolPeak, vsClients, vsAnti, toolCpu, clientsCpu;
    std::vector<double> windowSeconds, windowPeak, windowVsClients;
    FloorRatios floor;
    StartUpAsBefore asBefore;
    long long rows = 0;
    for (int round = 1; round <= repeats; ++round) {
        std::printf("round %d (%s)\n", round, loadNote().c_str());
        const auto [tool, window] = toolAndWindow(round, dsn, dir);
        long long v1 = 0, v2 = 0;
        std::sscanf(tool.note.c_str(), "%*[^V]V1:%lld V2:%lld", &v1, &v2);
        rows = v1 + v2;
        if (window.count != tool.count) std::printf("  !! the window lists %lld keys, the tool %lld\n", window.count, tool.count);
        floor.add(tool, dsn);
        asBefore.add(tool, dsn, dir / "out");
        const Result clients = measure("2 clients reading at once", [&](std::string& note) {
            shell(twoClients);
            note = "both views to /dev/null";
            return 0;
        });
        toolSeconds.push_back(tool.seconds);
        clientsSeconds.push_back(clients.seconds);
        toolPeak.push_back(tool.peakKb / 1024.0);
        toolCpu.push_back(tool.cpuSeconds);
        clientsCpu.push_back(clients.cpuSeconds);
        vsClients.push_back(tool.seconds / clients.seconds);
        windowSeconds.push_back(window.seconds);
        windowPeak.push_back(window.peakKb / 1024.0);
        windowVsClients.push_back(window.seconds / clients.seconds);
        if (withPeers) {
            const Result a = measure("engine's own anti-join", [&](std::string& note) {
                shell(client(s, "bench", anti, engine == "postgresql" ? "-At" : "-N") + " > " + quoted(peerOut.string()));
                std::ifstream in(peerOut);
                long long n = -1;
                in >> n;
                note = "count " + std::to_string(n);
                return n;
            });
            if (a.count != tool.count) std::printf("  !! the anti-join counts %lld keys, the tool %lld\n", a.count, tool.count);
            antiSeconds.push_back(a.seconds);
            vsAnti.push_back(tool.seconds / a.seconds);
        }
        std::printf("  ratios: tool / 2 clients %.2f, tool / anti-join %.2f\n", vsClients.back(),
                    vsAnti.empty() ? 0.0 : vsAnti.back());
    }
    std::printf("\nsummary on %s over %d repeats (median, lowest .. highest)\n", engine.c_str(), repeats);
    printSpread("tool: whole wait", toolSeconds, " s");
    printSpread("window: whole wait", windowSeconds, " s");
    printSpread("2 clients reading at once", clientsSeconds, " s");
    printSpread("engine's own anti-join", antiSeconds, " s");
    floor.print();
    asBefore.print();
    printSpread("ratio tool / 2 clients", vsClients, "");
    printSpread("ratio window / 2 clients", windowVsClients, "");
    printSpread("ratio tool / anti-join", vsAnti, "");
    printSpread("CPU: tool", toolCpu, " s");
    printSpread("CPU: 2 clients", clientsCpu, " s");
    printSpread("tool peak memory, whole process", toolPeak, " MB");
    printSpread("window peak memory, whole process", windowPeak, " MB");
    std::printf("  memory target for %lld keys: 150 MB + 28 bytes/key = %.0f MB\n", rows, 150 + 28.0 * double(rows) / 1e6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string engine = "sqlite";
    bool sortedViews = false;
    {
        int kept = 1;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a.rfind("--engine=", 0) == 0)
                engine = a.substr(9);
            else if (a == "--sorted-views")
                sortedViews = true;
            else
                argv[kept++] = argv[i];
        }
        argc = kept;
    }
    const long long firstKeys = argc > 1 ? std::atoll(argv[1]) : 10000000;
    const long long secondKeys = argc > 2 ? std::atoll(argv[2]) : 15000000;
    const fs::path dir = argc > 3 ? fs::path(argv[3]) : fs::path("/tmp/arvelin-bench");
    const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    // "nopeers": only the tool and the two shells reading at once.
    const bool withPeers = !(argc > 5 && std::string(argv[5]) == "nopeers");
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "out-window");
    const std::string tag = std::to_string(firstKeys) + "-" + std::to_string(secondKeys);
    const fs::path db = dir / ("keys-" + tag + ".sqlite");
    if (!fs::exists(db)) {
        // Made in a child: SQLite used here would be initialised before the
        // measured children could tune it as the tool does.
        std::printf("making %s ...\n", db.c_str());
        measure("making the database", [&](std::string& note) {
            tools::DemoOptions o;
            o.firstKeys = firstKeys;
            o.secondKeys = secondKeys;
            o.targetTable = false;
            const auto summary = tools::generateDemoDatabase(db, o);
            note = std::to_string(summary.firstKeysMissingFromSecond) + " expected differences";
            return summary.firstKeysMissingFromSecond;
        });
    }
    if (engine != "sqlite") return serverMain(engine, firstKeys, secondKeys, dir, db, repeats, withPeers, sortedViews);
    const fs::path dsn = dir / ("keys-" + tag + ".dsn");
    tools::writeSqliteDsn(dsn, db);
    const fs::path bufferedDsn = dir / ("keys-" + tag + "-buffered.dsn");
    std::ofstream(bufferedDsn) << "[ODBC]\nDriver=SQLite3\nDatabase=" << fs::absolute(db).string()
                               << "\nNoCreat=1\nTimeout=10000\n";

    const std::string sqlite = "sqlite3 '" + db.string() + "' ";
    const fs::path peerOut = dir / "out" / "peer.txt";
    // The tool's trimming in SQL: every code from 1 to 32 at both ends.
    std::string codes = "char(1";
    for (int c = 2; c <= 32; ++c) {
        codes += ',';
        codes += std::to_string(c);
    }
    codes += ")";
    const std::string first = "(SELECT trim(VKONTO, " + codes + ") AS k FROM EVERFKKVKPBUT000_GROUP_VKONTO)";
    const std::string second = "(SELECT trim(VKONT, " + codes + ") AS k FROM ERDK_VAL_VKONT_GROUP_VKONT)";
    const auto peer = [&](const std::string& sql) {
        return [&, sql](std::string& note) {
            shell(sqlite + "\"" + sql + "\" > '" + peerOut.string() + "'");
            const long long n = countLines(peerOut);
            note = std::to_string(n) + " lines";
            return n;
        };
    };
    const std::vector<std::pair<std::string, std::function<long long(std::string&)>>> peers = {
        {"peer NOT IN", peer("SELECT k FROM " + first + " WHERE k <> '' AND k NOT IN (SELECT k FROM " + second +
                             " WHERE k IS NOT NULL)")},
        // A join on the trimmed keys gets no index of its own: the second
        // list's trimmed keys go to an indexed temporary table first.
        {"peer indexed temp table + NOT EXISTS",
         peer("CREATE TEMP TABLE r AS SELECT k FROM " + second + "; CREATE INDEX r_k ON r(k); SELECT e.k FROM " +
              first + " e WHERE e.k <> '' AND NOT EXISTS (SELECT 1 FROM r WHERE r.k = e.k)")},
        {"peer export + sort + join",
         [&](std::string& note) {
             const std::string a = (dir / "out" / "a.txt").string(), b = (dir / "out" / "b.txt").string();
             shell(sqlite + "\"SELECT k FROM " + first + " WHERE k <> ''\" > '" + a + "' & " + sqlite +
                   "\"SELECT k FROM " + second + " WHERE k <> ''\" > '" + b + "'; wait");
             // join on the whole line (no key holds \001), so a key listed
             // twice in the first list stays listed twice.
             shell("LC_ALL=C sort '" + a + "' -o '" + a + ".s' & LC_ALL=C sort -u '" + b + "' -o '" + b +
                   ".s'; wait; LC_ALL=C join -t \"$(printf '\\001')\" -v 1 '" + a + ".s' '" + b + ".s' > '" +
                   peerOut.string() + "'");
             const long long n = countLines(peerOut);
             note = std::to_string(n) + " lines";
             return n;
         }},
    };

    std::printf("difference run, %lld + %lld keys (%s), %d repeats\n", firstKeys, secondKeys, db.c_str(), repeats);
    std::vector<double> toolSeconds, shellsSeconds, toolPeak, vsShells, vsPeer;
    std::vector<double> toolCpu, shellsCpu, cpuVsShells, floorSeconds, vsFloor, cpuVsFloor;
    std::vector<double> windowSeconds, windowPeak, windowVsShells, windowVsFloor;
    std::map<std::string, std::vector<double>> peerSeconds;
    FloorRatios odbc;
    StartUpAsBefore asBefore;
    long long rows = 0;
    for (int round = 1; round <= repeats; ++round) {
        std::printf("round %d (%s)\n", round, loadNote().c_str());
        const auto [tool, window] = toolAndWindow(round, dsn, dir);
        long long v1 = 0, v2 = 0;
        std::sscanf(tool.note.c_str(), "%*[^V]V1:%lld V2:%lld", &v1, &v2);
        rows = v1 + v2;
        if (window.count != tool.count) std::printf("  !! the window lists %lld keys, the tool %lld\n", window.count, tool.count);
        odbc.add(tool, dsn);
        asBefore.add(tool, dsn, dir / "out");
        const Result floor = measure("C-API floor: 2 threads reading", [&](std::string& note) {
            return cApiFloor(db, note);
        });
        const Result shells = measure("2 sqlite3 shells reading at once", [&](std::string& note) {
            shell(sqlite + "'SELECT * FROM EVERFKKVKPBUT000_GROUP_VKONTO' > /dev/null & " + sqlite +
                  "'SELECT * FROM ERDK_VAL_VKONT_GROUP_VKONT' > /dev/null; wait");
            note = "both views to /dev/null";
            return 0;
        });
        double fastestPeer = 0;
        for (const auto& [name, work] : peers) {
            if (!withPeers) break;
            const Result r = measure(name, work);
            if (r.count != tool.count) std::printf("  !! %s lists %lld keys, the tool %lld\n", name.c_str(), r.count, tool.count);
            peerSeconds[name].push_back(r.seconds);
            if (fastestPeer == 0 || r.seconds < fastestPeer) fastestPeer = r.seconds;
        }
        toolSeconds.push_back(tool.seconds);
        shellsSeconds.push_back(shells.seconds);
        toolPeak.push_back(tool.peakKb / 1024.0);
        vsShells.push_back(tool.seconds / shells.seconds);
        windowSeconds.push_back(window.seconds);
        windowPeak.push_back(window.peakKb / 1024.0);
        windowVsShells.push_back(window.seconds / shells.seconds);
        windowVsFloor.push_back(window.seconds / floor.seconds);
        toolCpu.push_back(tool.cpuSeconds);
        shellsCpu.push_back(shells.cpuSeconds);
        cpuVsShells.push_back(tool.cpuSeconds / shells.cpuSeconds);
        floorSeconds.push_back(floor.seconds);
        vsFloor.push_back(tool.seconds / floor.seconds);
        cpuVsFloor.push_back(tool.cpuSeconds / floor.cpuSeconds);
        if (fastestPeer > 0) vsPeer.push_back(tool.seconds / fastestPeer);
        std::printf("  ratios: tool / 2 shells %.2f (CPU %.2f), tool / fastest peer %.2f\n", vsShells.back(),
                    cpuVsShells.back(), fastestPeer > 0 ? tool.seconds / fastestPeer : 0.0);
    }
    std::printf("without StepAPI=1 (the driver copies each list when the query runs), once\n");
    const Result buffered = measure("tool: start-up + Check", [&](std::string& note) {
        return toolRun(bufferedDsn, dir / "out", note);
    });

    std::printf("\nsummary over %d repeats (median, lowest .. highest)\n", repeats);
    printSpread("tool: whole wait", toolSeconds, " s");
    printSpread("window: whole wait", windowSeconds, " s");
    printSpread("2 sqlite3 shells reading at once", shellsSeconds, " s");
    for (const auto& [name, seconds] : peerSeconds) printSpread(name.c_str(), seconds, " s");
    printSpread("C-API floor: 2 threads reading", floorSeconds, " s");
    odbc.print();
    asBefore.print();
    printSpread("ratio tool / 2 shells", vsShells, "");
    printSpread("ratio tool / C-API floor", vsFloor, "");
    printSpread("ratio window / 2 shells", windowVsShells, "");
    printSpread("ratio window / C-API floor", windowVsFloor, "");
    printSpread("CPU ratio tool / C-API floor", cpuVsFloor, "");
    printSpread("CPU: tool", toolCpu, " s");
    printSpread("CPU: 2 sqlite3 shells", shellsCpu, " s");
    printSpread("CPU ratio tool / 2 shells", cpuVsShells, "");
    printSpread("ratio tool / fastest peer", vsPeer, "");
    const double limitMb = 150 + 28.0 * double(rows) / 1e6;
    printSpread("tool peak memory, whole process", toolPeak, " MB");
    printSpread("window peak memory, whole process", windowPeak, " MB");
    std::printf("  memory target for %lld keys: 150 MB + 28 bytes/key = %.0f MB\n", rows, limitMb);
    std::printf("  without StepAPI=1: %.2f s, %.0f MB\n", buffered.seconds, buffered.peakKb / 1024.0);
    return 0;
}
