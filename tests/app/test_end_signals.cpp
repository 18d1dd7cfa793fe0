// SIGTERM, SIGHUP and SIGINT (what logging out, shutting down, closing the
// terminal and Ctrl+C send) end the tool cleanly: the tool runs as a process
// of its own (end_signal_child.cpp), is sent the signal idle, in the middle
// of writing a file, while "Target" waits for a lock and while a message is
// open, and must end by that signal leaving no temporary file, no
// half-written file and nothing of the unfinished work in the database; a run
// that had finished leaves its files.
#include "key_db.h"
#include "tests/support/fixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The child with its standard output on a pipe; killed if still running at the end.
class Child {
public:
    explicit Child(const std::vector<std::string>& arguments) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("no pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv;
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~Child() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    pid_t pid() const { return pid_; }

    // Whether the child wrote "ready" within `limit`.
    bool awaitReady(std::chrono::seconds limit) {
        std::string seen;
        const auto end = Clock::now() + limit;
        while (seen.find("ready\n") == std::string::npos && Clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char bytes[64];
            const ssize_t n = ::read(out_, bytes, sizeof bytes);
            if (n <= 0) return false;
            seen.append(bytes, static_cast<std::size_t>(n));
        }
        return seen.find("ready\n") != std::string::npos;
    }

    // The child's wait status once it has ended, or -1 after `limit`.
    int awaitEnd(std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        while (status_ < 0 && Clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = status;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
};

bool isTemporary(const std::string& name) { return name.find(".arvelin-tmp.") != std::string::npos; }

// Returns the first temporary file of `folder` that shows within `limit`, or "".
std::string awaitTemporaryFile(const fs::path& folder, std::chrono::seconds limit) {
    for (const auto end = Clock::now() + limit; Clock::now() < end;) {
        for (const std::string& name : arvelin::test::fileNames(folder))
            if (isTemporary(name)) return name;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
}

TEST(EndSignals, EachEndSignalEndsTheToolCleanlyWhateverItDoes) {
    // What the signal finds the tool doing, and what it must leave.
    enum class Leaves {
        Nothing,       // no file written, no table stored
        RunFiles,      // the finished run's files, and no table
        TargetExport,  // the run's files, the stored table and the export
    };
    struct Case {
        const char* what;
        // Brings the child to the moment the signal is for and sends it;
        // false when that moment passed before it could be held (the signal
        // was sent all the same).
        std::function<bool(Child&, const fs::path& out, int signal)> signal;
        Leaves leaves;
        // How soon it must end: a message box is no wait on the database;
        // a lock wait the driver cannot cancel is ended by the watchdog.
        std::chrono::seconds within;
    };
    const auto now = [](Child& child, const fs::path&, int signal) {
        ::kill(child.pid(), signal);
        return true;
    };
    const std::vector<Case> cases = {
        {"idle", now, Leaves::Nothing, std::chrono::seconds(3)},
        {"down",
         [](Child& child, const fs::path& out, int signal) {
             // Held still while its temporary file is there: the signal comes
             // in the middle of the write, whatever the machine's speed.
             const std::string temporary = awaitTemporaryFile(out, std::chrono::seconds(60));
             EXPECT_FALSE(temporary.empty()) << "the write never began";
             ::kill(child.pid(), SIGSTOP);
             const bool held = !temporary.empty() && fs::exists(out / temporary);
             ::kill(child.pid(), signal);
             ::kill(child.pid(), SIGCONT);
             return held;
         },
         Leaves::Nothing, std::chrono::seconds(30)},
        // The lock is held for a minute: the driver cannot cancel its wait,
        // so the tool must end without it.
        {"target",
         [](Child& child, const fs::path&, int signal) {
             std::this_thread::sleep_for(std::chrono::milliseconds(500));
             ::kill(child.pid(), signal);
             return true;
         },
         Leaves::RunFiles, std::chrono::seconds(30)},
        {"analized", now, Leaves::RunFiles, std::chrono::seconds(3)},
        {"exported", now, Leaves::TargetExport, std::chrono::seconds(3)},
    };
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + strsignal(signal));
        arvelin::test::TempDir dir;
        const fs::path out = dir.path / "out";
        fs::create_directories(out);
        arvelin::test::writeFile(out / "diff_vkonto.txt", "old\r\n");
        arvelin::test::makeKeyDatabase(dir.path, {"A", "B", "C"}, {"B", "D"});
        const fs::path db = dir.path / "keys.sqlite";
        const fs::path dsn = arvelin::test::makeDsn(dir.path, db, 60000);

        Child child({ARVELIN_END_SIGNAL_CHILD, c.what, dsn.string(), db.string(), out.string() + "/"});
        ASSERT_TRUE(child.awaitReady(std::chrono::seconds(60))) << "the child did not start";
        const auto signalled = Clock::now();
        const bool held = c.signal(child, out, signal);
        const int status = child.awaitEnd(std::chrono::seconds(40));
        ASSERT_NE(status, -1) << "still running 40 s after the signal";
        EXPECT_LT(Clock::now() - signalled, c.within);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);

        for (const std::string& name : arvelin::test::fileNames(out)) EXPECT_FALSE(isTemporary(name)) << name;
        // The earlier file stays whole (shown by its first bytes when it did
        // not), unless the write had ended before the signal came.
        const std::string earlier = arvelin::test::readFile(out / "diff_vkonto.txt");
        if (held) {
            EXPECT_TRUE(earlier == "old\r\n") << earlier.size() << " bytes: " << earlier.substr(0, 40);
        }
        const bool runFiles = c.leaves != Leaves::Nothing;
        EXPECT_EQ(fs::exists(out / "startstop.txt"), runFiles);
        if (runFiles) {
            // A and C missing: 5002 lines of the grid file, the two keys among them.
            const std::string grid = arvelin::test::readFile(out / "diff_vkonto1.txt");
            EXPECT_EQ(grid.rfind("5002\r\n2\r\nNR,VKONTO\r\n1,A\r\n2,C\r\n,\r\n", 0), 0u) << grid.substr(0, 60);
            EXPECT_EQ(std::count(grid.begin(), grid.end(), '\n'), 5004);
            EXPECT_EQ(arvelin::test::readFile(out / "startstop.txt").size(), 55u);
        }
        const bool stored = c.leaves == Leaves::TargetExport;
        const bool table =
            !arvelin::test::selectColumn(db, "SELECT name FROM sqlite_master WHERE name = 'DIFF_VKONTO'").empty();
        EXPECT_EQ(table, stored);
        if (table && stored) {
            EXPECT_EQ(arvelin::test::selectColumn(db, "SELECT VKONTO FROM DIFF_VKONTO").size(), 2u);
        }
        EXPECT_EQ(fs::exists(out / "targetdata1.txt"), stored);
    }
}

}  // namespace
