#include "base/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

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
