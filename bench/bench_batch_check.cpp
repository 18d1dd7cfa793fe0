// The console program's check beside the window's: start-up and "Check" over
// the same SQLite database (10M / 15M keys by default), each in a process of
// its own, from its start to its end (the run files written), with the peak
// resident memory of that process, the ODBC driver included.
//
//   bench_batch_check [FIRST] [SECOND] [DIR] [REPEATS]
//
// The database is made under DIR (default /tmp/arvelin-bench) the first time
// and shared with bench_difference_run.
#include "window_check.h"
#include "tools/demo_db.h"
#include "tools/dsn_file.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Measured {
    double seconds = 0;
    double cpu = 0;   // user + system: what a loaded machine's wall time hides
    double peakMb = 0;
    int status = -1;
};

// Waits for `pid` and takes its wall time since `start` and its peak memory.
Measured finish(pid_t pid, Clock::time_point start) {
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    Measured m;
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.peakMb = static_cast<double>(ru.ru_maxrss) / 1024.0;
    m.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

Measured runBatch(const std::string& program, const fs::path& dsn, const fs::path& out) {
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout)) _exit(3);
        execl(program.c_str(), program.c_str(), "--dsn", dsn.c_str(), "--out", out.c_str(), "--quiet",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return finish(pid, start);
}

Measured runWindow(const fs::path& dsn, const fs::path& out) {
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const arvelin::bench::WindowCheck w = arvelin::bench::checkThroughWindow(dsn.string(), out.string() + "/");
        std::fflush(nullptr);
        _exit(w.differences > 0 ? 1 : 0);
    }
    return finish(pid, start);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const long long firstKeys = argc > 1 ? std::atoll(argv[1]) : 10000000;
    const long long secondKeys = argc > 2 ? std::atoll(argv[2]) : 15000000;
    const fs::path dir = argc > 3 ? fs::path(argv[3]) : fs::path("/tmp/arvelin-bench");
    const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    const std::string tag = std::to_string(firstKeys) + "-" + std::to_string(secondKeys);
    const fs::path db = dir / ("keys-" + tag + ".sqlite");
    const fs::path dsn = fs::absolute(dir / ("keys-" + tag + ".dsn"));
    fs::create_directories(dir / "out-batch");
    fs::create_directories(dir / "out-window");
    if (!fs::exists(db)) {
        std::printf("making %s ...\n", db.c_str());
        std::fflush(stdout);
        // In a child: SQLite set up here would be set up before the measured
        // children could tune it as the tool does.
        const pid_t pid = fork();
        if (pid == 0) {
            arvelin::tools::DemoOptions o;
            o.firstKeys = firstKeys;
            o.secondKeys = secondKeys;
            o.targetTable = false;
            arvelin::tools::generateDemoDatabase(db, o);
            _exit(0);
        }
        waitpid(pid, nullptr, 0);
    }
    arvelin::tools::writeSqliteDsn(dsn, db);
    const std::string program = (fs::path(argv[0]).parent_path() / "arvelin-batch").string();

    std::vector<double> batchSeconds, batchPeak, batchCpu, windowSeconds, windowPeak, windowCpu;
    for (int i = 0; i < repeats; ++i) {
        // Alternating, so that a change of the machine's load hits both.
        const Measured w = runWindow(dsn, dir / "out-window");
        const Measured b = runBatch(program, dsn, dir / "out-batch");
        std::printf("repeat %d: window %.2f s (%.2f s CPU) %.0f MB (status %d), batch %.2f s (%.2f s CPU) %.0f MB "
                    "(status %d)\n",
                    i + 1, w.seconds, w.cpu, w.peakMb, w.status, b.seconds, b.cpu, b.peakMb, b.status);
        std::fflush(stdout);
        windowSeconds.push_back(w.seconds);
        windowPeak.push_back(w.peakMb);
        windowCpu.push_back(w.cpu);
        batchCpu.push_back(b.cpu);
        batchSeconds.push_back(b.seconds);
        batchPeak.push_back(b.peakMb);
    }
    const auto range = [](const std::vector<double>& v) {
        return std::to_string(*std::min_element(v.begin(), v.end())).substr(0, 5) + " .. " +
               std::to_string(*std::max_element(v.begin(), v.end())).substr(0, 5);
    };
    std::printf("start-up + Check, %lld / %lld keys, median of %d (lowest .. highest):\n", firstKeys, secondKeys,
                repeats);
    std::printf("  window (offscreen): %.2f s (%s), %.2f s CPU, peak %.0f MB\n", median(windowSeconds),
                range(windowSeconds).c_str(), median(windowCpu), median(windowPeak));
    std::printf("  arvelin-batch:      %.2f s (%s), %.2f s CPU, peak %.0f MB\n", median(batchSeconds),
                range(batchSeconds).c_str(), median(batchCpu), median(batchPeak));
    std::printf("  ratio batch / window: %.2f\n", median(batchSeconds) / median(windowSeconds));
    const bool same = std::system(("cmp -s " + (dir / "out-batch" / "diff_vkonto1.txt").string() + " " +
                                   (dir / "out-window" / "diff_vkonto1.txt").string())
                                      .c_str()) == 0;
    std::printf("  diff_vkonto1.txt of both: %s\n", same ? "identical" : "DIFFERENT");
    return same ? 0 : 1;
}
