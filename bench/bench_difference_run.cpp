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
//   2 shells  two sqlite3 shells reading the two key views at the same time
//   peers     sqlite3 shells (and sort, join) listing the first view's keys the second lacks,
//             with the tool's rules in the SQL: keys trimmed of codes 1-32 at
//             both ends, NULL and blank keys never listed
// Once at the end: the tool through a data source without StepAPI=1, whose
// driver copies each whole list when the query runs.
#include "child_process.h"
#include "compare/difference_run.h"
#include "db/engine.h"
#include "db/key_queries.h"
#include "db/session.h"
#include "files/grid_text_file.h"
#include "files/run_times_file.h"
#include "tools/demo_db.h"
#include "tools/dsn_file.h"
#include "workflow/grid_source.h"
#include "workflow/key_loading.h"
#include "workflow/progress.h"
#include "workflow/result_grid.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace arvelin;
using bench::countLines;
using bench::shell;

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
long long toolRun(const fs::path& dsn, const fs::path& out, std::string& note) {
    const auto t0 = Clock::now();
    db::Session s(dsn.string());
    if (!s.DBexists()) throw std::runtime_error("start-up check failed: " + s.lastError()->detail());
    std::thread second([&] { s.OpenChannel(db::ChannelId::SecondKeys, db::kSecondQuery); });
    s.OpenChannel(db::ChannelId::FirstKeys, db::kFirstQuery);
    second.join();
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

}  // namespace

int main(int argc, char** argv) {
    const long long firstKeys = argc > 1 ? std::atoll(argv[1]) : 10000000;
    const long long secondKeys = argc > 2 ? std::atoll(argv[2]) : 15000000;
    const fs::path dir = argc > 3 ? fs::path(argv[3]) : fs::path("/tmp/arvelin-bench");
    const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    // "nopeers": only the tool and the two shells reading at once.
    const bool withPeers = !(argc > 5 && std::string(argv[5]) == "nopeers");
    fs::create_directories(dir / "out");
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
    std::vector<double> toolCpu, shellsCpu, cpuVsShells;
    std::map<std::string, std::vector<double>> peerSeconds;
    long long rows = 0;
    for (int round = 1; round <= repeats; ++round) {
        std::printf("round %d\n", round);
        const Result tool = measure("tool: start-up + Check", [&](std::string& note) {
            return toolRun(dsn, dir / "out", note);
        });
        long long v1 = 0, v2 = 0;
        std::sscanf(tool.note.c_str(), "%*[^V]V1:%lld V2:%lld", &v1, &v2);
        rows = v1 + v2;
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
        toolCpu.push_back(tool.cpuSeconds);
        shellsCpu.push_back(shells.cpuSeconds);
        cpuVsShells.push_back(tool.cpuSeconds / shells.cpuSeconds);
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
    printSpread("2 sqlite3 shells reading at once", shellsSeconds, " s");
    for (const auto& [name, seconds] : peerSeconds) printSpread(name.c_str(), seconds, " s");
    printSpread("ratio tool / 2 shells (target <= 1.25)", vsShells, "");
    printSpread("CPU: tool", toolCpu, " s");
    printSpread("CPU: 2 sqlite3 shells", shellsCpu, " s");
    printSpread("CPU ratio tool / 2 shells", cpuVsShells, "");
    printSpread("ratio tool / fastest peer (target <= 0.6)", vsPeer, "");
    const double limitMb = 150 + 28.0 * double(rows) / 1e6;
    printSpread("tool peak memory, whole process", toolPeak, " MB");
    std::printf("  memory target for %lld keys: 150 MB + 28 bytes/key = %.0f MB\n", rows, limitMb);
    std::printf("  without StepAPI=1: %.2f s, %.0f MB\n", buffered.seconds, buffered.peakKb / 1024.0);
    return 0;
}
