// The target data path at full size: a target query of about a million rows
// read through ODBC into a ResultTable, the grid columns fitted, the text
// file written through the window's own button, and beside it the sqlite3
// shell writing the same query to a file, as the yardstick for the export.
//
//   bench_target_export [--rows N] [--dir DIR]
//
// DIR (default: a new folder under /tmp) keeps the database between runs.

#include "app/Unit2.h"
#include "db/result_table.h"
#include "db/session.h"
#include "db/text_formats.h"
#include "tools/demo_db.h"
#include "tools/dsn_file.h"

#include <QApplication>
#include <QTableView>

#include <sqlite3.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const char* const kQuery =
    "SELECT * FROM EVERFKKVKPBUT000 RIGHT JOIN DIFF_VKONTO ON EVERFKKVKPBUT000.VKONTO = DIFF_VKONTO.VKONTO "
    "ORDER BY EVERFKKVKPBUT000.VKONTO";

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

long peakKb(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string why = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw std::runtime_error(sql.substr(0, 60) + ": " + why);
    }
}

// The demo database, plus DIFF_VKONTO holding as many keys of the target
// table as give `rows` rows of the target query (never more).
void makeDatabase(const fs::path& file, long rows) {
    arvelin::tools::DemoOptions options;
    options.firstKeys = rows * 2 / 3 + 20000;   // 1.5 rows per key on average
    arvelin::tools::generateDemoDatabase(file, options);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());
    try {
        // As the main window makes it, plus an index on VKONTO: without one
        // SQLite runs the RIGHT JOIN as a scan of DIFF_VKONTO per row of the
        // target table, which at this size never ends.
        exec(db, "CREATE TABLE DIFF_VKONTO (ID INTEGER PRIMARY KEY AUTOINCREMENT, VKONTO TEXT)");
        exec(db,
             "INSERT INTO DIFF_VKONTO (VKONTO) SELECT VKONTO FROM (SELECT VKONTO, SUM(COUNT(*)) OVER (ORDER BY VKONTO ROWS "
             "UNBOUNDED PRECEDING) AS upto FROM EVERFKKVKPBUT000 WHERE VKONTO IS NOT NULL GROUP BY VKONTO) "
             "WHERE upto <= " + std::to_string(rows));
        exec(db, "CREATE INDEX DIFF_VKONTO_VKONTO ON DIFF_VKONTO (VKONTO)");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

// Runs `sqlite3 DB < script` and returns its exit status. Its peak memory
// comes from /usr/bin/time (into peakFile): the usage a parent reads of a
// child it spawned itself includes the parent's own pages.
int runShell(const fs::path& db, const fs::path& script, const fs::path& peakFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
    const std::string dbText = db.string(), peakText = peakFile.string();
    char* args[] = {const_cast<char*>("/usr/bin/time"), const_cast<char*>("-f"), const_cast<char*>("%M"),
                    const_cast<char*>("-o"), const_cast<char*>(peakText.c_str()), const_cast<char*>("sqlite3"),
                    const_cast<char*>(dbText.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/usr/bin/time", &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PrintedPrompts : public arvelin::app::Prompts {
public:
    void message(const QString& text, const QString& detail) override {
        std::printf("  message: %s %s\n", text.toUtf8().constData(), detail.toUtf8().constData());
    }
    bool question(const QString&, const QString&) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    long rows = 1'000'000;
    fs::path dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rows") rows = std::atol(argv[i + 1]);
        else if (option == "--dir") dir = argv[i + 1];
    }
    if (dir.empty()) dir = fs::temp_directory_path() / ("arvelin-bench-target-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    arvelin::db::processFormats() = arvelin::db::germanStyleFormats();

    const fs::path dbFile = dir / ("target-" + std::to_string(rows) + "-indexed.sqlite");
    if (!fs::exists(dbFile)) {
        const auto start = Clock::now();
        makeDatabase(dbFile, rows);
        std::printf("made %s in %.1f s\n", dbFile.c_str(), since(start));
    }
    const fs::path dsn = dir / "bench.dsn";
    arvelin::tools::writeSqliteDsn(dsn, dbFile);

    // (1) execute the target query and keep its rows
    auto start = Clock::now();
    double fetchSecs = 0;
    arvelin::db::ResultTable table;
    {
        arvelin::db::Connection connection;
        connection.connect(arvelin::db::connectionString(dsn.string()));
        arvelin::db::Statement statement(connection);
        statement.prepare(kQuery);
        statement.execute();
        const double executed = since(start);
        table = arvelin::db::ResultTable::fetch(statement);
        statement.closeCursor();
        fetchSecs = since(start);
        std::printf("query + fetch      %7.2f s  (execute %.2f s)  %zu rows x %zu columns, table %.0f MB\n",
                    fetchSecs, executed, table.rowCount(), table.columnCount(), table.memoryBytes() / 1e6);
    }
    const long rssAfterFetch = peakKb(RUSAGE_SELF);

    // (2) fit the grid, (3) export through the window's button
    PrintedPrompts prompts;
    arvelin::app::TForm2 window(prompts, QString::fromStdString(dir.string() + "/"));
    start = Clock::now();
    window.setData(&table);
    std::printf("setData            %7.2f s\n", since(start));
    start = Clock::now();
    arvelin::app::TForm2::FitGrid(window.DBGrid1);
    const double fit = since(start);
    std::printf("FitGrid            %7.2f s  widths:", fit);
    for (int c = 0; c < window.DBGrid1->model()->columnCount(); ++c)
        std::printf(" %d", window.DBGrid1->columnWidth(c));
    std::printf("\n");

    const fs::path ours = dir / "targetdata1.txt";
    start = Clock::now();
    window.ButtonExc1Click();
    const double exportSecs = since(start);
    std::printf("export             %7.2f s  %.0f MB\n", exportSecs, fs::file_size(ours) / 1e6);

    // The peer: the sqlite3 shell writing the same query to a file.
    const fs::path peer = dir / "peer.txt";
    const fs::path script = dir / "peer.sql";
    std::ofstream(script) << ".mode list\n.separator ;\n.output " << peer.string() << "\n" << kQuery << ";\n";
    start = Clock::now();
    const fs::path shellPeak = dir / "peer.peak";
    const int status = runShell(dbFile, script, shellPeak);
    const double peerSecs = since(start);
    if (status != 0) std::printf("sqlite3 shell failed (%d)\n", status);
    std::printf("sqlite3 shell      %7.2f s  %.0f MB (query + write)\n", peerSecs, fs::file_size(peer) / 1e6);

    std::printf("ratio export / shell                 %.2f\n", exportSecs / peerSecs);
    std::printf("ratio (query + fetch + export) / shell %.2f\n", (fetchSecs + exportSecs) / peerSecs);
    long shellKb = 0;
    std::ifstream(shellPeak) >> shellKb;
    std::printf("peak RSS: this process %.0f MB (after fetch %.0f MB), sqlite3 shell %.0f MB\n",
                peakKb(RUSAGE_SELF) / 1024.0, rssAfterFetch / 1024.0, shellKb / 1024.0);
    return 0;
}
