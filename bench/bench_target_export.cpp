// "Target" at full size, as the user waits for it: from the answer Yes until
// the target data window shows its rows with fitted columns (the keys stored
// in DIFF_VKONTO and committed, the target query read, the window's table
// built, the columns fitted), then the closing of the session when the
// window closes, and the export ("TXT-Transfer"). Beside it the sqlite3 shell doing the same work: the
// same keys inserted in one transaction and indexed, the same target query
// written to a file. Repeated; every measurement in a child process of its
// own, so its peak resident memory is that of the whole process. Then, not
// timed with the rest: the bytes a row the tool holds for the target rows
// beside the bytes of their texts, and how long a cell takes to read, every
// cell in order and cells anywhere.
//
//   bench_target_export [--keys N] [--dir DIR] [--repeats R] [--engine postgresql|mariadb]
//
// Defaults: 1,000,000 difference keys, 3 repeats, DIR a new folder under
// /tmp. DIR keeps the database and the key file between runs.
//
// With --engine: starts the throwaway servers the tests use, loads the same
// demo data into the server through its bulk path (COPY, LOAD DATA) and
// measures the tool there beside the engine's own client doing the same
// work in one process (psql, mariadb): the same keys into a DIFF_VKONTO as
// the tool makes it, through COPY / LOAD DATA, indexed, and the tool's own
// target query written to a file. The servers are stopped at the end.

#include "app/Unit2.h"
#include "child_process.h"
#include "throwaway_servers.h"
#include "db/diff_table.h"
#include "db/engine.h"
#include "db/result_table.h"
#include "workflow/target_rows.h"
#include "db/session.h"
#include "db/text_formats.h"
#include "tools/demo_db.h"
#include "tools/dsn_file.h"

#include <QApplication>
#include <QTableView>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace arvelin;
using bench::countLines;
using bench::shell;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The keys, one a line, as the grid's rows 1.. would hold them.
std::vector<std::string> readKeys(const fs::path& file) {
    std::vector<std::string> keys;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) keys.push_back(line);
    return keys;
}

class QuietPrompts : public app::Prompts {
public:
    void message(const QString& text, const QString& detail) override {
        std::fprintf(stderr, "message: %s %s\n", text.toUtf8().constData(), detail.toUtf8().constData());
    }
    bool question(const QString&, const QString&) override { return true; }
};

struct Figures {
    double wait = 0, store = 0, query = 0, window = 0, commit = 0, exportSeconds = 0;
    // CPU seconds: the whole child (export included for the tool), and the
    // tool's storing and query + read alone.
    double cpu = 0, storeCpu = 0, queryCpu = 0, waitCpu = 0;
    long rows = 0;
    long peakKb = 0;
    // What the tool holds for the rows (ResultTable::memoryBytes) and the
    // bytes of their texts, each per row.
    double heldPerRow = 0, textPerRow = 0;
    // Reading the held rows afterwards: every cell in order (ns a cell) and
    // cells anywhere (microseconds a cell).
    double inOrderNs = 0, anywhereUs = 0;
    bool ok = false;
};

// Every round's figures, the tool beside its peer, for the summary.
struct Rounds {
    std::vector<double> wait, store, query, window, commit, exportSeconds, peer, ratio, peakMb;
    std::vector<double> heldPerRow, textPerRow, inOrderNs, anywhereUs;
    std::vector<double> waitCpu, storeCpu, queryCpu, peerCpu, cpuRatio;

    void add(const Figures& tool, const Figures& beside) {
        wait.push_back(tool.wait);
        store.push_back(tool.store);
        query.push_back(tool.query);
        window.push_back(tool.window);
        commit.push_back(tool.commit);
        exportSeconds.push_back(tool.exportSeconds);
        peer.push_back(beside.wait);
        ratio.push_back((tool.wait + tool.commit) / beside.wait);
        peakMb.push_back(tool.peakKb / 1024.0);
        heldPerRow.push_back(tool.heldPerRow);
        textPerRow.push_back(tool.textPerRow);
        inOrderNs.push_back(tool.inOrderNs);
        anywhereUs.push_back(tool.anywhereUs);
        waitCpu.push_back(tool.waitCpu);
        storeCpu.push_back(tool.storeCpu);
        queryCpu.push_back(tool.queryCpu);
        peerCpu.push_back(beside.cpu);
        cpuRatio.push_back(tool.waitCpu / beside.cpu);
    }
};

// One "Target" as the main window runs it, in a child.
// The target query the tool ran goes to `queryFile` when one is given, for
// the client beside it to run the same.
Figures toolRun(const fs::path& dsn, const fs::path& keyFile, const fs::path& out, const fs::path& queryFile = {}) {
    const bench::ChildReport child = bench::runInChild([&] {
        int argc = 1;
        char name[] = "bench";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        db::processFormats() = db::germanStyleFormats();
        const std::vector<std::string> keys = readKeys(keyFile);

        const auto t0 = Clock::now();
        const double c0 = bench::cpuSecondsSoFar();
        db::Session session(dsn.string());
        const db::StoreOutcome stored =
            db::storeDifferenceKeys(session, keys.size(), [&](std::size_t row) { return std::string_view(keys[row - 1]); });
        if (stored.failure) throw *stored.failure;
        const double store = since(t0);
        const double storeCpu = bench::cpuSecondsSoFar() - c0;
        const auto t1 = Clock::now();
        const double c1 = bench::cpuSecondsSoFar();
        // As the main window does: the keys are committed, so the rows are
        // read as the driver goes.
        session.connect(db::ChannelId::Target);
        session.readWithoutTransaction(db::ChannelId::Target);
        const std::string sql = db::targetQuery(session.channel(db::ChannelId::Target).connection());
        session.OpenChannel(db::ChannelId::Target, sql);
        db::ResultTable read = db::ResultTable::fetch(session.channel(db::ChannelId::Target).statement());
        const std::size_t held = read.memoryBytes();
        workflow::TargetRows table(std::move(read));
        session.closeChannel(db::ChannelId::Target);
        const double query = since(t1);
        const double queryCpu = bench::cpuSecondsSoFar() - c1;
        const auto t2 = Clock::now();
        QuietPrompts prompts;
        app::TForm2 window(prompts, QString::fromStdString(out.string() + "/"));
        window.setData(&table);
        app::TForm2::FitGrid(window.DBGrid1);
        const double shown = since(t2);
        const double wait = since(t0);
        const double waitCpu = bench::cpuSecondsSoFar() - c0;
        const auto t3 = Clock::now();
        window.ButtonExc1Click();
        const double exportSeconds = since(t3);
        const auto t4 = Clock::now();
        window.setData(nullptr);
        if (!session.CloseSession()) throw *session.lastError();
        const double commit = since(t4);
        if (!queryFile.empty()) std::ofstream(queryFile) << sql << "\n";
        // After everything timed: the texts' bytes, every cell read in
        // order, then cells anywhere, as a grid scrolled far asks for them.
        const std::size_t cells = table.rowCount() * table.columnCount();
        const auto t5 = Clock::now();
        std::size_t textBytes = 0;
        for (std::size_t r = 0; r < table.rowCount(); ++r)
            for (std::size_t c = 0; c < table.columnCount(); ++c) textBytes += table.text(r, c).size();
        const double inOrderNs = since(t5) * 1e9 / double(std::max<std::size_t>(1, cells));
        constexpr int kAnywhere = 200'000;
        std::uint64_t state = 88172645463325252ull;   // xorshift, the same cells every run
        std::size_t touched = 0;
        const auto t6 = Clock::now();
        for (int i = 0; i < kAnywhere && cells > 0; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            const std::size_t cell = state % cells;
            touched += table.text(cell / table.columnCount(), cell % table.columnCount()).size();
        }
        const double anywhereUs = since(t6) * 1e6 / kAnywhere;
        const double rows = std::max<double>(1, double(table.rowCount()));
        // `touched` goes along so that the reading is not left out.
        char buf[400];
        std::snprintf(buf, sizeof buf, "%f %f %f %f %f %f %zu %f %f %f %f %f %f %f %zu", wait, store, query, shown,
                      commit, exportSeconds, table.rowCount(), storeCpu, queryCpu, waitCpu, double(held) / rows,
                      double(textBytes) / rows, inOrderNs, anywhereUs, touched);
        return std::string(buf);
    });
    Figures f;
    f.peakKb = child.peakKb;
    f.cpu = child.cpuSeconds;
    f.ok = std::sscanf(child.text.c_str(), "%lf %lf %lf %lf %lf %lf %ld %lf %lf %lf %lf %lf %lf %lf", &f.wait,
                       &f.store, &f.query, &f.window, &f.commit, &f.exportSeconds, &f.rows, &f.storeCpu, &f.queryCpu,
                       &f.waitCpu, &f.heldPerRow, &f.textPerRow, &f.inOrderNs, &f.anywhereUs) == 14;
    if (!f.ok) std::printf("  tool FAILED: %s %s\n", child.text.c_str(), child.ending.c_str());
    return f;
}

// The sqlite3 shell: the keys inserted in one transaction and indexed, the
// target query the tool ran (in `queryFile`) written to a file; `settings`
// go first (the tool's page cache for the second peer).
Figures shellRun(const fs::path& db, const fs::path& keyFile, const fs::path& queryFile, const fs::path& dir,
                 const std::string& settings = {}) {
    std::string query;
    std::getline(std::ifstream(queryFile), query);
    if (query.empty()) throw std::runtime_error("the tool left no target query in " + queryFile.string());
    const fs::path script = dir / "peer.sql", output = dir / "peer.txt";
    std::ofstream(script) << settings << "BEGIN;\n"
                             "DROP TABLE IF EXISTS DIFF_VKONTO;\n"
                             "CREATE TABLE DIFF_VKONTO (ID INTEGER PRIMARY KEY AUTOINCREMENT, VKONTO TEXT);\n"
                             "CREATE TEMP TABLE k (v TEXT);\n"
                             ".mode csv\n"
                             ".import "
                          << keyFile.string()
                          << " k\n"
                             "INSERT INTO DIFF_VKONTO (VKONTO) SELECT v FROM k ORDER BY rowid;\n"
                             "CREATE INDEX DIFF_VKONTO_VKONTO ON DIFF_VKONTO (VKONTO);\n"
                             "COMMIT;\n"
                             ".mode list\n.separator ;\n.output "
                          << output.string() << "\n"
                          << query << ";\n";
    const bench::ChildReport child = bench::runInChild([&] {
        const auto t0 = Clock::now();
        shell("sqlite3 '" + db.string() + "' < '" + script.string() + "'");
        return std::to_string(since(t0)) + " " + std::to_string(countLines(output));
    });
    Figures f;
    f.peakKb = child.peakKb;
    f.cpu = child.cpuSeconds;
    f.waitCpu = child.cpuSeconds;
    f.ok = std::sscanf(child.text.c_str(), "%lf %ld", &f.wait, &f.rows) == 2;
    if (!f.ok) std::printf("  shell FAILED: %s %s\n", child.text.c_str(), child.ending.c_str());
    return f;
}

// The server's own client doing the tool's work in one process: DIFF_VKONTO
// made as the tool makes it, the keys through the bulk path (COPY, LOAD
// DATA), indexed, committed, and the target query the tool ran written to a
// file.
Figures clientRun(const bench::Server& s, const fs::path& keyFile, const fs::path& queryFile, const fs::path& dir) {
    const db::Engine& engine = db::engineNamed(s.engine == "postgresql" ? "PostgreSQL" : "MariaDB");
    std::string query;
    std::getline(std::ifstream(queryFile), query);
    if (query.empty()) throw std::runtime_error("the tool left no target query in " + queryFile.string());
    while (!query.empty() && query.back() == ' ') query.pop_back();
    const fs::path script = dir / "peer.sql", output = dir / "peer.txt";
    std::string command;
    {
        std::ofstream out(script);
        if (s.engine == "postgresql") {
            out << "BEGIN;\nDROP TABLE IF EXISTS DIFF_VKONTO;\n"
                << engine.createDiffTable << ";\n\\copy DIFF_VKONTO (VKONTO) FROM " << bench::quoted(keyFile.string())
                << "\n" << engine.indexDiffTable << ";\nCOMMIT;\nCOPY (" << query << ") TO STDOUT;\n";
            command = bench::client(s, "bench", "", "-f " + bench::quoted(script.string()));
        } else {
            out << "DROP TABLE IF EXISTS DIFF_VKONTO;\n"
                << engine.createDiffTable << ";\nLOAD DATA LOCAL INFILE " << bench::quoted(keyFile.string())
                << " INTO TABLE DIFF_VKONTO (VKONTO);\n" << engine.indexDiffTable << ";\n" << query << ";\n";
            command = bench::client(s, "bench", "", "--local-infile=1 --quick -N -B < " + bench::quoted(script.string()));
        }
    }
    const bench::ChildReport child = bench::runInChild([&] {
        const auto t0 = Clock::now();
        shell(command + " > " + bench::quoted(output.string()));
        return std::to_string(since(t0)) + " " + std::to_string(countLines(output));
    });
    Figures f;
    f.peakKb = child.peakKb;
    f.cpu = child.cpuSeconds;
    f.waitCpu = child.cpuSeconds;
    f.ok = std::sscanf(child.text.c_str(), "%lf %ld", &f.wait, &f.rows) == 2;
    if (!f.ok) std::printf("  client FAILED: %s %s\n", child.text.c_str(), child.ending.c_str());
    return f;
}

void printSpread(const char* what, std::vector<double> v, const char* unit) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    std::printf("  %-40s median %7.2f%s  (%.2f .. %.2f)\n", what, v[v.size() / 2], unit, v.front(), v.back());
}

// "Target" on a throwaway server beside the engine's own client.
int serverMain(const std::string& engine, const fs::path& dir, const fs::path& dbFile, const fs::path& keyFile,
               int repeats) {
    const bench::Servers servers(fs::path(ARVELIN_SOURCE_DIR) / "tests/servers/db_servers.sh", dir / ("servers-" + engine));
    const bench::Server& s = servers.of(engine);
    const auto loadStart = Clock::now();
    // The demo's types; MariaDB's TIMESTAMP would be set on every update.
    const std::vector<bench::TableCopy> tables = {
        {"EVERFKKVKPBUT000",
         {"VKONTO", "GPART", "NAME", "OPBEL", "BETRAG", "FAEDN", "ERDAT"},
         {"VARCHAR(40)", "VARCHAR(40)", "VARCHAR(100)", "BIGINT", "NUMERIC(13,2)", "DATE", "TIMESTAMP"},
         {"VARCHAR(40)", "VARCHAR(40)", "VARCHAR(100)", "BIGINT", "NUMERIC(13,2)", "DATE", "DATETIME"}},
        {"ERDK_VAL", {"VKONT", "BUKRS"}, {"VARCHAR(40)", "VARCHAR(10)"}, {"VARCHAR(40)", "VARCHAR(10)"}},
    };
    bench::loadServer(s, dbFile, dir, tables,
                      "CREATE INDEX EVERFKKVKPBUT000_VKONTO ON EVERFKKVKPBUT000 (VKONTO); "
                      "CREATE INDEX ERDK_VAL_VKONT ON ERDK_VAL (VKONT);");
    std::printf("loaded the demo data into %s (bulk path) in %.1f s\n", engine.c_str(), since(loadStart));
    const fs::path dsn = dir / ("bench-" + engine + ".dsn");
    bench::writeServerDsn(s, dsn);
    const fs::path queryFile = dir / ("target-query-" + engine + ".sql");
    const char* clientName = engine == "postgresql" ? "psql" : "mariadb";
    std::printf("\"Target\" on %s with %lld difference keys, %d repeats\n", engine.c_str(), countLines(keyFile),
                repeats);

    Rounds rounds;
    auto& [wait, store, query, window, commit, exportSeconds, peer, ratio, peakMb, heldPerRow, textPerRow, inOrderNs,
           anywhereUs, waitCpu, storeCpu, queryCpu, peerCpu, cpuRatio] = rounds;
    for (int round = 1; round <= repeats; ++round) {
        const std::string load = bench::loadNote();
        const Figures tool = toolRun(dsn, keyFile, dir, queryFile);
        if (!tool.ok) continue;
        const Figures peerFigures = clientRun(s, keyFile, queryFile, dir);
        if (!peerFigures.ok) continue;
        std::printf("round %d (%s): Yes -> window %.2f s (store %.2f, query + read %.2f, window %.2f), close %.2f s, "
                    "export %.2f s, %ld rows, %.0f MB | %s %.2f s, %ld lines, %.0f MB | ratio %.2f\n"
                    "         CPU: Yes -> window %.2f s (store %.2f, query + read %.2f) | %s %.2f s\n"
                    "         rows held in %.1f bytes a row, their text %.1f bytes a row; a cell read in order "
                    "%.0f ns, anywhere %.2f us\n",
                    round, load.c_str(), tool.wait, tool.store, tool.query, tool.window, tool.commit,
                    tool.exportSeconds, tool.rows, tool.peakKb / 1024.0, clientName, peerFigures.wait,
                    peerFigures.rows, peerFigures.peakKb / 1024.0, (tool.wait + tool.commit) / peerFigures.wait,
                    tool.waitCpu, tool.storeCpu, tool.queryCpu, clientName, peerFigures.cpu, tool.heldPerRow,
                    tool.textPerRow, tool.inOrderNs, tool.anywhereUs);
        if (tool.rows != peerFigures.rows)
            std::printf("  !! %s wrote %ld lines, the tool read %ld rows\n", clientName, peerFigures.rows, tool.rows);
        rounds.add(tool, peerFigures);
    }
    const long long keys = countLines(keyFile);
    std::printf("\nsummary on %s over %zu repeats (median, lowest .. highest), %s\n", engine.c_str(), wait.size(),
                bench::loadNote().c_str());
    printSpread("Yes -> window shown", wait, " s");
    printSpread("  storing the keys", store, " s");
    printSpread("  target query run and read", query, " s");
    printSpread("  window's table and fitted columns", window, " s");
    printSpread("closing the session after the window", commit, " s");
    printSpread("export (TXT-Transfer)", exportSeconds, " s");
    printSpread((std::string(clientName) + ": store, index, query to file").c_str(), peer, " s");
    printSpread("ratio (wait + close) / client (target <= 1.25)", ratio, "");
    printSpread("peak memory, whole process", peakMb, " MB");
    printSpread("rows held, bytes a row", heldPerRow, "");
    printSpread("  their text, bytes a row", textPerRow, "");
    printSpread("a cell read in order", inOrderNs, " ns");
    printSpread("a cell read anywhere", anywhereUs, " us");
    std::printf("  memory target for %lld keys: 150 MB + 28 bytes/key = %.0f MB\n", keys, 150 + 28.0 * double(keys) / 1e6);
    printSpread("CPU: Yes -> window shown", waitCpu, " s");
    printSpread("CPU:   storing the keys", storeCpu, " s");
    printSpread("CPU:   target query run and read", queryCpu, " s");
    printSpread((std::string("CPU: ") + clientName + " (the server's work not counted)").c_str(), peerCpu, " s");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    long keys = 1'000'000;
    int repeats = 3;
    fs::path dir;
    std::string engine = "sqlite";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--engine") engine = argv[i + 1];
        if (option == "--keys") keys = std::atol(argv[i + 1]);
        else if (option == "--rows") keys = std::atol(argv[i + 1]);
        else if (option == "--dir") dir = argv[i + 1];
        else if (option == "--repeats") repeats = std::max(1, std::atoi(argv[i + 1]));
    }
    if (dir.empty()) dir = fs::temp_directory_path() / ("arvelin-bench-target-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    const fs::path dbFile = dir / ("target-" + std::to_string(keys) + ".sqlite");
    const fs::path keyFile = dir / ("keys-" + std::to_string(keys) + ".txt");
    if (!fs::exists(dbFile)) {
        // Made in a child: SQLite used here would be set up before the
        // measured children could tune it as the tool does.
        const auto start = Clock::now();
        const auto made = bench::runInChild([&] {
            tools::DemoOptions options;
            options.firstKeys = keys;
            tools::generateDemoDatabase(dbFile, options);
            return std::string();
        });
        std::printf("made %s in %.1f s %s\n", dbFile.c_str(), since(start), made.text.c_str());
        fs::remove(keyFile);
    }
    if (!fs::exists(keyFile)) {
        // The regular keys of the first list stand for the differences.
        std::string twelveDigits;
        for (int i = 0; i < 12; ++i) twelveDigits += "[0-9]";
        shell("sqlite3 '" + dbFile.string() + "' \"SELECT VKONTO FROM EVERFKKVKPBUT000_GROUP_VKONTO WHERE VKONTO GLOB '" +
              twelveDigits + "' LIMIT " + std::to_string(keys) + "\" > '" + keyFile.string() + "'");
    }
    if (engine != "sqlite") return serverMain(engine, dir, dbFile, keyFile, repeats);
    const fs::path dsn = dir / "bench.dsn";
    tools::writeSqliteDsn(dsn, dbFile);
    std::printf("\"Target\" with %lld difference keys (%s), %d repeats\n", countLines(keyFile), dbFile.c_str(),
                repeats);

    Rounds rounds;
    auto& [wait, store, query, window, commit, exportSeconds, peer, ratio, peakMb, heldPerRow, textPerRow, inOrderNs,
           anywhereUs, waitCpu, storeCpu, queryCpu, peerCpu, cpuRatio] = rounds;
    std::vector<double> cachedPeer, cachedRatio;
    const fs::path queryFile = dir / "target-query-sqlite.sql";
    for (int round = 1; round <= repeats; ++round) {
        const std::string load = bench::loadNote();
        const Figures tool = toolRun(dsn, keyFile, dir, queryFile);
        const Figures shellFigures = shellRun(dbFile, keyFile, queryFile, dir);
        const Figures cachedShell = shellRun(dbFile, keyFile, queryFile, dir,
                                             std::string(db::engineNamed("SQLite").prepareTargetChannel) + ";\n");
        if (!tool.ok || !shellFigures.ok || !cachedShell.ok) continue;
        std::printf("         shell with the tool's page cache %.2f s, ratio %.2f\n", cachedShell.wait,
                    (tool.wait + tool.commit) / cachedShell.wait);
        cachedPeer.push_back(cachedShell.wait);
        cachedRatio.push_back((tool.wait + tool.commit) / cachedShell.wait);
        std::printf("round %d (%s): Yes -> window %.2f s (store %.2f, query + read %.2f, window %.2f), close %.2f s, "
                    "export %.2f s, %ld rows, %.0f MB | shell %.2f s, %ld lines, %.0f MB | ratio %.2f\n"
                    "         CPU: Yes -> window %.2f s (store %.2f, query + read %.2f) | shell %.2f s | ratio %.2f\n"
                    "         rows held in %.1f bytes a row, their text %.1f bytes a row; a cell read in order "
                    "%.0f ns, anywhere %.2f us\n",
                    round, load.c_str(), tool.wait, tool.store, tool.query, tool.window, tool.commit, tool.exportSeconds, tool.rows,
                    tool.peakKb / 1024.0, shellFigures.wait, shellFigures.rows, shellFigures.peakKb / 1024.0,
                    (tool.wait + tool.commit) / shellFigures.wait, tool.waitCpu, tool.storeCpu, tool.queryCpu,
                    shellFigures.cpu, tool.waitCpu / shellFigures.cpu, tool.heldPerRow, tool.textPerRow,
                    tool.inOrderNs, tool.anywhereUs);
        if (tool.rows != shellFigures.rows) std::printf("  !! the shell wrote %ld lines, the tool read %ld rows\n",
                                                        shellFigures.rows, tool.rows);
        rounds.add(tool, shellFigures);
    }
    std::printf("\nsummary (median, lowest .. highest), %s\n", bench::loadNote().c_str());
    printSpread("Yes -> window shown", wait, " s");
    printSpread("  storing the keys", store, " s");
    printSpread("  target query run and read", query, " s");
    printSpread("  window's table and fitted columns", window, " s");
    printSpread("closing the session after the window", commit, " s");
    printSpread("export (TXT-Transfer)", exportSeconds, " s");
    printSpread("sqlite3 shell: insert, index, query to file", peer, " s");
    printSpread("ratio (wait + close) / shell (target <= 1.1)", ratio, "");
    printSpread("shell with the tool's page cache", cachedPeer, " s");
    printSpread("ratio (wait + close) / that shell", cachedRatio, "");
    printSpread("peak memory, whole process", peakMb, " MB");
    printSpread("rows held, bytes a row", heldPerRow, "");
    printSpread("  their text, bytes a row", textPerRow, "");
    printSpread("a cell read in order", inOrderNs, " ns");
    printSpread("a cell read anywhere", anywhereUs, " us");
    printSpread("CPU: Yes -> window shown", waitCpu, " s");
    printSpread("CPU:   storing the keys", storeCpu, " s");
    printSpread("CPU:   target query run and read", queryCpu, " s");
    printSpread("CPU: sqlite3 shell", peerCpu, " s");
    printSpread("CPU ratio tool / shell", cpuRatio, "");
    return 0;
}
