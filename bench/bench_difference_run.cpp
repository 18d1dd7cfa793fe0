// The difference run against its floor and its peers, on one database, in
// one run. Each measurement runs in a child process of its own, so its peak
// resident memory is its own.
//
//   bench_difference_run [FIRST_KEYS [SECOND_KEYS [FOLDER]]]
//
// Defaults: 10,000,000 and 15,000,000 keys in /tmp/arvelin-bench. The keys-only
// demo database is made once per size and kept for later runs.
#include "bench/child_process.h"
#include "compare/difference_run.h"
#include "compare/result_grid.h"
#include "db/session.h"
#include "files/grid_text_file.h"
#include "files/run_times_file.h"
#include "tools/demo_db.h"
#include "tools/dsn_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace arvelin;

namespace {

struct Result {
    std::string name;
    double seconds = 0;
    long peakKb = 0;
    long long count = -1;
    std::string note;
};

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
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        return std::to_string(s) + " " + std::to_string(count) + " " + note;
    });
    Result r;
    r.name = name;
    r.peakKb = child.peakKb;
    char note[4096] = {0};
    std::sscanf(child.text.c_str(), "%lf %lld %4095[^\n]", &r.seconds, &r.count, note);
    r.note = note + (child.ending.empty() ? std::string() : " (child " + child.ending + ")");
    std::printf("  %-44s %8.2f s  %7.0f MB  %s\n", name.c_str(), r.seconds, r.peakKb / 1024.0, r.note.c_str());
    std::fflush(stdout);
    return r;
}

long long fetchAll(db::Session& s, int n, const char* sql, const char* column) {
    s.OpenChannel(n, sql);
    db::Statement& st = s.channel(n).statement();
    db::TextBlockReader reader(st, {st.findColumn(column)}, 4096, 32);
    long long rows = 0;
    while (reader.fetch()) rows += static_cast<long long>(reader.rows());
    s.closeChannel(n);
    return rows;
}

long long shell(const std::string& command) {
    const int rc = std::system(command.c_str());
    if (rc != 0) throw std::runtime_error("command failed: " + command);
    return 0;
}

long long countLines(const fs::path& p) {
    long long n = 0;
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
        char buf[1 << 16];
        for (std::size_t k; (k = std::fread(buf, 1, sizeof buf, f)) > 0;)
            for (std::size_t i = 0; i < k; ++i) n += buf[i] == '\n';
        std::fclose(f);
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const long long firstKeys = argc > 1 ? std::atoll(argv[1]) : 10000000;
    const long long secondKeys = argc > 2 ? std::atoll(argv[2]) : 15000000;
    const fs::path dir = argc > 3 ? fs::path(argv[3]) : fs::path("/tmp/arvelin-bench");
    fs::create_directories(dir / "out");
    const std::string tag = std::to_string(firstKeys) + "-" + std::to_string(secondKeys);
    const fs::path db = dir / ("keys-" + tag + ".sqlite");
    const fs::path dsn = dir / ("keys-" + tag + ".dsn");
    long long expected = -1;
    if (!fs::exists(db)) {
        // Made in a child: SQLite used here would be initialised before the
        // measured children could tune it as the tool does.
        std::printf("making %s ...\n", db.c_str());
        expected = measure("0 making the database", [&](std::string&) {
                       tools::DemoOptions o;
                       o.firstKeys = firstKeys;
                       o.secondKeys = secondKeys;
                       o.targetTable = false;
                       return static_cast<long long>(tools::generateDemoDatabase(db, o).firstKeysMissingFromSecond);
                   }).count;
    }
    tools::writeSqliteDsn(dsn, db);
    std::printf("difference run, %lld + %lld keys (%s)%s\n", firstKeys, secondKeys, db.c_str(),
                expected >= 0 ? (", " + std::to_string(expected) + " expected differences").c_str() : "");

    const Result floor = measure("1 serial ODBC fetch (floor)", [&](std::string& note) {
        db::Session s(dsn.string());
        const long long a = fetchAll(s, 1, compare::kFirstQuery, compare::kFirstColumn);
        const long long b = fetchAll(s, 2, compare::kSecondQuery, compare::kSecondColumn);
        s.CloseSession();
        note = std::to_string(a) + " + " + std::to_string(b) + " rows";
        return a + b;
    });

    // The tool opens both key queries at start-up (each on its own
    // connection, at the same time) and reads them when "Check" is clicked.
    // The child reports the whole of it; the part after the opening is
    // printed in its note.
    double checkSeconds = 0;
    const Result run = measure("2 full run (open both, then Check)", [&](std::string& note) {
        const auto t0 = Clock::now();
        db::Session s(dsn.string());
        std::thread second([&] { s.OpenChannel(2, compare::kSecondQuery); });
        s.OpenChannel(1, compare::kFirstQuery);
        second.join();
        const auto t1 = Clock::now();
        compare::KeyList ever, erdk;
        compare::KeyIndex index;
        compare::RunProgress progress;
        compare::loadBothLists(s, ever, erdk, index, progress);
        s.CloseSession();
        const auto everCount = compare::CountKeys(ever);
        const auto erdkCount = compare::CountKeys(erdk);
        const std::size_t ownBytes = ever.memoryBytes() + erdk.memoryBytes() + index.memoryBytes();
        compare::KeyList diffs;
        compare::findDifferences(ever, index, diffs, progress);
        index.clear();
        compare::ResultGrid grid;
        grid.setTitle(0, "NR");
        grid.setTitle(1, "VKONTO");
        for (std::size_t i = 0; i < diffs.size(); ++i) grid.appendDifference(diffs.at(i));
        files::writeRunTimesFile((dir / "out" / "startstop.txt").string(), "01.01.2025 00:00:00",
                                 "01.01.2025 00:00:01");
        files::SaveStringGridToFile(grid, (dir / "out" / "diff_vkonto1.txt").string());
        const auto t2 = Clock::now();
        char buf[300];
        std::snprintf(buf, sizeof buf,
                      "open %.2f s + Check %.2f s; V1:%lld V2:%lld, %zu differences, own storage %.1f bytes/key",
                      std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count(),
                      static_cast<long long>(everCount), static_cast<long long>(erdkCount), diffs.size(),
                      double(ownBytes) / double(ever.size() + erdk.size()));
        note = buf;
        return static_cast<long long>(diffs.size());
    });
    std::sscanf(run.note.c_str(), "open %*f s + Check %lf", &checkSeconds);

    const std::string sqlite = "sqlite3 '" + db.string() + "' ";
    const fs::path peerOut = dir / "out" / "peer.txt";
    const Result notExists = measure("3a sqlite3 shell NOT EXISTS", [&](std::string& note) {
        shell(sqlite + "\"SELECT VKONTO FROM EVERFKKVKPBUT000_GROUP_VKONTO e WHERE NOT EXISTS "
                       "(SELECT 1 FROM ERDK_VAL_VKONT_GROUP_VKONT r WHERE r.VKONT = e.VKONTO)\" > '" +
              peerOut.string() + "'");
        const long long n = countLines(peerOut);
        note = std::to_string(n) + " lines";
        return n;
    });
    const Result leftJoin = measure("3b sqlite3 shell LEFT JOIN ... IS NULL", [&](std::string& note) {
        shell(sqlite + "\"SELECT e.VKONTO FROM EVERFKKVKPBUT000_GROUP_VKONTO e LEFT JOIN "
                       "ERDK_VAL_VKONT_GROUP_VKONT r ON r.VKONT = e.VKONTO WHERE r.VKONT IS NULL\" > '" +
              peerOut.string() + "'");
        const long long n = countLines(peerOut);
        note = std::to_string(n) + " lines";
        return n;
    });
    const Result sortComm = measure("3c export both + sort + comm -23", [&](std::string& note) {
        const std::string a = (dir / "out" / "a.txt").string(), b = (dir / "out" / "b.txt").string();
        shell(sqlite + "\"SELECT VKONTO FROM EVERFKKVKPBUT000_GROUP_VKONTO\" > '" + a + "'");
        shell(sqlite + "\"SELECT VKONT FROM ERDK_VAL_VKONT_GROUP_VKONT\" > '" + b + "'");
        shell("LC_ALL=C sort '" + a + "' -o '" + a + ".s' && LC_ALL=C sort '" + b + "' -o '" + b +
              ".s' && LC_ALL=C comm -23 '" + a + ".s' '" + b + ".s' > '" + peerOut.string() + "'");
        const long long n = countLines(peerOut);
        note = std::to_string(n) + " lines";
        return n;
    });

    std::printf("\nratios: run/floor %.2f | run/NOT EXISTS %.2f | run/LEFT JOIN %.2f | run/sort+comm %.2f\n",
                run.seconds / floor.seconds, run.seconds / notExists.seconds, run.seconds / leftJoin.seconds,
                run.seconds / sortComm.seconds);
    std::printf("Check alone (queries already open, as after start-up): %.2f s = %.2f x floor\n", checkSeconds,
                checkSeconds / floor.seconds);
    std::printf("peak resident memory of the full run: %.0f MB\n", run.peakKb / 1024.0);
    return 0;
}
