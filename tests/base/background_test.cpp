#include "base/background.h"
#include "base/memory.h"
#include "tests/support/address_space.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace arvelin::base;

namespace {

// What a call threw ("" for nothing), so cases can compare it.
template <class F>
std::string thrownBy(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

}  // namespace

TEST(Background, RunBothWaitsForBothAndThrowsTheCallingThreadsFailureFirst) {
    struct Case {
        const char* name;
        bool hereFails, besideFails;
        std::string thrown;
    };
    for (const Case& c : {Case{"neither fails", false, false, ""}, Case{"here fails", true, false, "here"},
                          Case{"beside fails", false, true, "beside"}, Case{"both fail", true, true, "here"}}) {
        std::atomic<bool> besideEnded{false};
        const std::string thrown = thrownBy([&] {
            runBoth(
                [&] {
                    if (c.hereFails) throw std::runtime_error("here");
                },
                [&] {
                    // Slower than the calling thread: a failure there must
                    // still wait for this to end.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    besideEnded = true;
                    if (c.besideFails) throw std::runtime_error("beside");
                });
        });
        EXPECT_EQ(thrown, c.thrown) << c.name;
        EXPECT_TRUE(besideEnded) << c.name;
    }
}

TEST(Background, RunOnThreadsRunsTheWorkOnEveryThreadAndThrowsOneFailureAfterAllEnded) {
    std::atomic<int> started{0}, ended{0};
    const std::string thrown = thrownBy([&] {
        runOnThreads(4, [&] {
            const int n = ++started;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++ended;
            if (n % 2 == 0) throw std::runtime_error("failed");
        });
    });
    EXPECT_EQ(thrown, "failed");
    EXPECT_EQ(started.load(), 4);
    EXPECT_EQ(ended.load(), 4);
}

TEST(Background, ATaskTellsWhenItHasEndedAndJoinThrowsWhatItThrew) {
    std::atomic<bool> release{false};
    BackgroundTask task([&] {
        while (!release) std::this_thread::yield();
        throw std::runtime_error("task failed");
    });
    EXPECT_FALSE(task.done());
    release = true;
    while (!task.done()) std::this_thread::yield();
    EXPECT_EQ(thrownBy([&] { task.join(); }), "task failed");
    EXPECT_EQ(thrownBy([&] { task.join(); }), "");   // thrown once
}

#if defined(__linux__)

// Under `ulimit -v` a new thread's stack (8 MiB) may not be had: the work
// must still be done, on the calling thread, with its failures carried as
// before, and the probe must tell what is left from what is not.
TEST(Background, WithoutRoomForAThreadTheWorkRunsOnTheCallingThread) {
    if (!arvelin::test::kAddressSpaceLimitWorks) GTEST_SKIP() << "the sanitizer ends the program instead";
    const std::string found = arvelin::test::inChildProcess([] {
        if (!arvelin::test::limitAddressSpace(std::size_t{2} << 20)) return std::string("no limit");
        // Stacks the C library kept from the threads of earlier tests still
        // give threads: they are all taken first.
        std::atomic<bool> release{false};
        std::vector<std::thread> holders;
        for (;;) {
            try {
                holders.emplace_back([&] {
                    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
            } catch (const std::system_error&) {
                break;
            }
        }
        std::string seen;
        const std::thread::id caller = std::this_thread::get_id();
        runBoth([&] { seen += "here "; },
                [&] { seen += std::this_thread::get_id() == caller ? "beside on the caller, " : "beside on a thread, "; });
        seen += "threw " + thrownBy([] { runBoth([] {}, [] { throw std::runtime_error("beside"); }); }) + ", ";
        BackgroundTask task([] { throw std::runtime_error("task"); });
        seen += task.done() ? "task done, " : "task running, ";
        seen += "threw " + thrownBy([&] { task.join(); }) + ", ";
        seen += memoryToSpare(std::size_t{1} << 20) ? "1 MiB to spare, " : "no 1 MiB, ";
        seen += memoryToSpare(std::size_t{64} << 20) ? "64 MiB to spare" : "no 64 MiB";
        release = true;
        for (std::thread& t : holders) t.join();
        return seen;
    });
    EXPECT_EQ(found, "beside on the caller, here threw beside, task done, threw task, 1 MiB to spare, no 64 MiB");
}

#endif
