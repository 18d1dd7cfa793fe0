// Storing the difference keys in DIFF_VKONTO and reading the target query
// back, against their floor and a peer, on one SQLite database, in one run.
// Each measurement runs in a child process of its own, so its time and peak
// resident memory are its own.
//
//   bench_diff_store [KEYS [FOLDER]]
//
// Defaults: 1,000,000 keys in /tmp/arvelin-bench-store. The demo database
// (KEYS regular keys in list 1, target table filled) and the key file (the
// first KEYS regular 12-digit keys of EVERFKKVKPBUT000_GROUP_VKONTO, one a
// line) are made once and kept for later runs.
//
//   1   the tool: storeDifferenceKeys + CloseSession
//   2   floor: one prepared insert through the same ODBC layer, one bound
//       text parameter, SQLExecute per key, one commit
//   2b  the floor plus the key index the tool makes after the rows are in
//   3   peer: sqlite3 shell .import of the key file
//   4   the target query read into a ResultTable, beside what the driver
//       alone holds for the same result (4a, 4b)
#include "child_process.h"
#include "db/diff_table.h"
#include "db/engine.h"
#include "db/odbc.h"
#include "db/result_table.h"
#include "db/session.h"
#include "db/value_reader.h"
#include "tools/demo_db.h"
#include "tools/dsn_file.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace arvelin;

namespace {

constexpr std::size_t kKeyWidth = 12;             // regular demo keys: 12 digits
constexpr std::size_t kLineWidth = kKeyWidth + 1;  // plus '\n' in the key file

struct Result {
    double seconds = 0;
    long peakKb = 0;
    long long count = -1;
    std::string note;
};

// Runs `work` in a child. `work` returns the seconds it measured itself (so
// set-up such as loading the keys stays out of the time) and may leave a
// count and a note; the peak resident memory is the child's own.
Result measure(const std::string& name, const std::function<double(long long& count, std::string& note)>& work) {
    const bench::ChildReport child = bench::runInChild([&] {
        std::string note;
        long long count = -1;
        double seconds = -1;
        try {
            seconds = work(count, note);
        } catch (const db::OdbcError& e) {
            note = "FAILED: " + e.detail();
        }
        return std::to_string(seconds) + " " + std::to_string(count) + " " + note;
    });
    Result r;
    r.peakKb = child.peakKb;
    char note[4096] = {0};
    std::sscanf(child.text.c_str(), "%lf %lld %4095[^\n]", &r.seconds, &r.count, note);
    r.note = note + (child.ending.empty() ? std::string() : " (child " + child.ending + ")");
    std::printf("  %-40s %8.2f s  %7.0f MB  %s\n", name.c_str(), r.seconds, r.peakKb / 1024.0, r.note.c_str());
    std::fflush(stdout);
    return r;
}

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool regularKey(const unsigned char* text, int bytes) {
    if (text == nullptr || bytes != static_cast<int>(kKeyWidth)) return false;
    for (int i = 0; i < bytes; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Direct SQLite use; only ever called in a child, so the measured children
// start with a SQLite the ODBC layer can still tune.
long long writeKeyFile(const fs::path& db, const fs::path& file, long long wanted) {
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + db.string());
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT VKONTO FROM EVERFKKVKPBUT000_GROUP_VKONTO", -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(h));
    const fs::path part = file.string() + ".part";
    std::FILE* out = std::fopen(part.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + part.string());
    long long n = 0;
    while (n < wanted && sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(st, 0);
        const int bytes = sqlite3_column_bytes(st, 0);
        if (!regularKey(text, bytes)) continue;
        std::fwrite(text, 1, kKeyWidth, out);
        std::fputc('\n', out);
        ++n;
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + part.string());
    fs::rename(part, file);
    return n;
}

// The whole key file, kLineWidth bytes a key; loaded in the children only.
std::string loadKeys(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty() || bytes.size() % kLineWidth != 0) throw std::runtime_error("bad key file " + file.string());
    return bytes;
}

std::string_view keyAt(const std::string& keys, std::size_t index) {
    return std::string_view(keys.data() + index * kLineWidth, kKeyWidth);
}

// One scalar through ODBC, for checks after the timed part.
long long scalar(db::Connection& c, const std::string& sql) {
    db::Statement st(c);
    st.execDirect(sql);
    db::check(SQLFetch(st.handle()), SQL_HANDLE_STMT, st.handle(), sql.c_str());
    SQLBIGINT v = -1;
    SQLLEN ind = 0;
    db::check(SQLGetData(st.handle(), 1, SQL_C_SBIGINT, &v, sizeof v, &ind), SQL_HANDLE_STMT, st.handle(),
              sql.c_str());
    return ind == SQL_NULL_DATA ? -1 : static_cast<long long>(v);
}

// Rows, first and last ID, and whether the stored keys are the file's keys in
// the file's order, checked through ODBC after the timed part.
std::string checkStored(const fs::path& dsn, const std::string& keys, bool withIds) {
    db::Connection c;
    c.connect(db::connectionString(dsn.string()));
    const long long rows = scalar(c, "SELECT COUNT(*) FROM DIFF_VKONTO");
    std::string note = std::to_string(rows) + " rows";
    if (withIds)
        note += ", ID " + std::to_string(scalar(c, "SELECT MIN(ID) FROM DIFF_VKONTO")) + ".." +
                std::to_string(scalar(c, "SELECT MAX(ID) FROM DIFF_VKONTO"));
    db::Statement st(c);
    st.execDirect(withIds ? "SELECT VKONTO FROM DIFF_VKONTO ORDER BY ID" : "SELECT VKONTO FROM DIFF_VKONTO ORDER BY rowid");
    db::ValueReader reader(st, 32);
    std::size_t i = 0;
    bool same = true;
    std::string v;
    for (; reader.next(); ++i) {
        v.clear();
        if (!reader.append(0, v) || i * kLineWidth >= keys.size() || v != keyAt(keys, i)) same = false;
    }
    same = same && i * kLineWidth == keys.size();
    return note + (same ? ", keys as in the file" : ", KEYS DIFFER FROM THE FILE");
}

// The floor: no catalogue look-up, no batch, no queue; one bound buffer.
void bareInsertLoop(const fs::path& dsn, const std::string& keys, bool index) {
    db::Connection c;
    c.connect(db::connectionString(dsn.string()));
    c.setAutocommit(false);
    {
        db::Statement st(c);
        st.execDirect("DROP TABLE IF EXISTS DIFF_VKONTO");
    }
    {
        db::Statement st(c);
        st.execDirect(std::string(db::engineNamed("SQLite").createDiffTable));
    }
    {
        // Freed before the connection: disconnecting frees its statements.
        db::Statement insert(c);
        insert.prepare(db::kInsertDiffKey);
        char buffer[kKeyWidth + 1] = {};
        SQLLEN indicator = kKeyWidth;
        db::check(SQLBindParameter(insert.handle(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kKeyWidth, 0,
                                   buffer, sizeof buffer, &indicator),
                  SQL_HANDLE_STMT, insert.handle(), "bind");
        const std::size_t count = keys.size() / kLineWidth;
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(buffer, keys.data() + i * kLineWidth, kKeyWidth);
            indicator = kKeyWidth;
            db::check(SQLExecute(insert.handle()), SQL_HANDLE_STMT, insert.handle(), "insert");
        }
    }
    if (index) {
        db::Statement st(c);
        st.execDirect(std::string(db::engineNamed("SQLite").indexDiffTable));
    }
    c.commit();
    c.disconnect();
}

// Runs a program and waits for it; false unless it ends with status 0.
bool runProgram(std::vector<std::string> args) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const long long keyCount = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::path("/tmp/arvelin-bench-store");
    fs::create_directories(dir);
    const std::string tag = std::to_string(keyCount);
    const fs::path db = dir / ("target-" + tag + ".sqlite");
    const fs::path dsn = dir / ("target-" + tag + ".dsn");
    const fs::path keyFile = dir / ("keys-" + tag + ".txt");

    // Both made in children: SQLite used in this process would be set up
    // before the measured children could tune it as the tool does.
    if (!fs::exists(db)) {
        std::printf("making %s ...\n", db.c_str());
        measure("0 making the database", [&](long long& count, std::string& note) {
            const auto t0 = Clock::now();
            tools::DemoOptions o;
            o.firstKeys = keyCount;
            const auto summary = tools::generateDemoDatabase(db, o);
            count = summary.firstRows;
            note = std::to_string(summary.firstRows) + " keys in list 1";
            return since(t0);
        });
        fs::remove(keyFile);
    }
    if (!fs::exists(keyFile)) {
        const Result r = measure("0 writing the key file", [&](long long& count, std::string& note) {
            const auto t0 = Clock::now();
            count = writeKeyFile(db, keyFile, keyCount);
            note = std::to_string(count) + " keys";
            return since(t0);
        });
        if (r.count != keyCount) {
            std::fprintf(stderr, "the database holds %lld regular keys, not %lld\n", r.count, keyCount);
            return 1;
        }
    }
    tools::writeSqliteDsn(dsn, db);
    const std::size_t keys = fs::file_size(keyFile) / kLineWidth;
    std::printf("DIFF_VKONTO store and target query, %zu keys (%s)\n", keys, db.c_str());

    const Result base = measure("0 child with the keys loaded", [&](long long&, std::string& note) {
        const std::string k = loadKeys(keyFile);
        note = std::to_string(k.size() / kLineWidth) + " keys";
        return 0.0;
    });

    auto toolPath = [&](long long& count, std::string& note) {
        const std::string k = loadKeys(keyFile);
        const auto t0 = Clock::now();
        db::Session s(dsn.string());
        const db::StoreOutcome out = db::storeDifferenceKeys(
            s, k.size() / kLineWidth, [&](std::size_t row) { return keyAt(k, row - 1); });
        const bool closed = s.CloseSession();
        const double seconds = since(t0);
        if (out.failure) throw *out.failure;
        if (!closed) throw *s.lastError();
        count = static_cast<long long>(out.stored);
        note = std::to_string(out.stored) + " stored, " + std::to_string(out.rejected) + " rejected; " +
               checkStored(dsn, k, true);
        return seconds;
    };
    auto bare = [&](bool index) {
        return [&, index](long long& count, std::string& note) {
            const std::string k = loadKeys(keyFile);
            const auto t0 = Clock::now();
            bareInsertLoop(dsn, k, index);
            const double seconds = since(t0);
            count = static_cast<long long>(k.size() / kLineWidth);
            note = checkStored(dsn, k, true);
            return seconds;
        };
    };

    // Every run below first drops the DIFF_VKONTO of the run before it, so
    // each finds the same state: the warm-up makes that state for the first.
    measure("w warm-up (tool path, not counted)", toolPath);
    const Result floor1 = measure("2 bare prepared insert loop + commit", bare(false));
    const Result tool1 = measure("1 tool: storeDifferenceKeys + commit", toolPath);
    const Result floorIndexed = measure("2b bare loop + CREATE INDEX + commit", bare(true));
    const Result shell = measure("3 sqlite3 shell .import", [&](long long& count, std::string& note) {
        const std::string k = loadKeys(keyFile);
        const auto t0 = Clock::now();
        const bool ok = runProgram({"sqlite3", db.string(), "DROP TABLE IF EXISTS DIFF_VKONTO",
                                    "CREATE TABLE DIFF_VKONTO (VKONTO TEXT)", ".mode csv",
                                    ".import " + keyFile.string() + " DIFF_VKONTO"});
        const double seconds = since(t0);
        if (!ok) throw std::runtime_error("sqlite3 .import failed");
        count = static_cast<long long>(k.size() / kLineWidth);
        note = checkStored(dsn, k, false);
        return seconds;
    });
    const Result floor2 = measure("2 again", bare(false));
    const Result tool2 = measure("1 again (leaves DIFF_VKONTO for 4)", toolPath);
    const double tool = (tool1.seconds + tool2.seconds) / 2, floor = (floor1.seconds + floor2.seconds) / 2;

    // The driver alone: run the query, step through every row without
    // reading a value. What it keeps for the result shows in its peak.
    const Result executeOnly = measure("4a driver: execute only", [&](long long&, std::string& note) {
        db::Session s(dsn.string());
        s.connect(db::ChannelId::Target);
        const auto t0 = Clock::now();
        s.OpenChannel(db::ChannelId::Target, db::kTargetQuery);
        const double seconds = since(t0);
        note = "no row fetched";
        s.CloseSession();
        return seconds;
    });
    const Result driverOnly = measure("4b driver: execute + SQLFetch all", [&](long long& count, std::string& note) {
        db::Session s(dsn.string());
        s.connect(db::ChannelId::Target);
        const auto t0 = Clock::now();
        s.OpenChannel(db::ChannelId::Target, db::kTargetQuery);
        long long rows = 0;
        while (s.channel(db::ChannelId::Target).statement().next()) ++rows;
        s.closeChannel(db::ChannelId::Target);
        const double seconds = since(t0);
        count = rows;
        note = std::to_string(rows) + " rows";
        s.CloseSession();
        return seconds;
    });
    std::size_t tableBytes = 0;
    const Result target = measure("4 target query into ResultTable", [&](long long& count, std::string& note) {
        db::Session s(dsn.string());
        s.connect(db::ChannelId::Target);   // connecting is not part of the query
        const auto t0 = Clock::now();
        s.OpenChannel(db::ChannelId::Target, db::kTargetQuery);
        db::ResultTable t = db::ResultTable::fetch(s.channel(db::ChannelId::Target).statement());
        s.channel(db::ChannelId::Target).statement().closeCursor();
        const double seconds = since(t0);
        long long unpartnered = 0;
        for (std::size_t r = 0; r < t.rowCount(); ++r) unpartnered += t.isNull(r, 0);
        const long long expected =
            scalar(s.channel(db::ChannelId::Target).connection(),
                   "SELECT COUNT(*) FROM EVERFKKVKPBUT000 RIGHT JOIN DIFF_VKONTO ON "
                   "EVERFKKVKPBUT000.VKONTO = DIFF_VKONTO.VKONTO");
        s.CloseSession();
        count = static_cast<long long>(t.memoryBytes());
        note = std::to_string(t.rowCount()) + " rows (expected " + std::to_string(expected) + ") x " +
               std::to_string(t.columnCount()) + " columns, " + std::to_string(unpartnered) +
               " without partner, memoryBytes " + std::to_string(t.memoryBytes() >> 20) + " MB";
        return seconds;
    });
    tableBytes = target.count > 0 ? static_cast<std::size_t>(target.count) : 0;

    const double mb = 1024.0;
    std::printf("\nmeans of two runs: tool %.2f s, floor %.2f s; ratio tool/floor %.2fx | tool/(floor+index) %.2fx"
                " | tool/.import %.2fx\n",
                tool, floor, tool / floor, tool / floorIndexed.seconds, tool / shell.seconds);
    std::printf("target query: peak %.0f MB; driver alone %.0f MB (execute only %.0f MB); ResultTable %.0f MB; "
                "peak - driver alone = %.0f MB (a second copy of the result would add another %.0f MB)\n",
                target.peakKb / mb, driverOnly.peakKb / mb, executeOnly.peakKb / mb,
                static_cast<double>(tableBytes) / (1 << 20), (target.peakKb - driverOnly.peakKb) / mb,
                static_cast<double>(tableBytes) / (1 << 20));
    std::printf("(a child with only the keys loaded peaks at %.0f MB)\n", base.peakKb / mb);
    return 0;
}
