#include "base/background.h"

#include <mutex>
#include <utility>
#include <system_error>
#include <vector>

namespace arvelin::base {

BackgroundTask::BackgroundTask(std::function<void()> work) : work_(std::move(work)) {
    const auto run = [this] {
        try {
            work_();
        } catch (...) {
            failure_ = std::current_exception();
        }
        done_.store(true, std::memory_order_release);
    };
    try {
        thread_ = std::thread(run);
    } catch (const std::system_error&) {
        // No thread to be had (a limit on memory or on threads): the work
        // runs here instead, slower to answer but done all the same.
        run();
    }
}

BackgroundTask::~BackgroundTask() {
    if (thread_.joinable()) thread_.join();
}

void BackgroundTask::join() {
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void runBoth(const std::function<void()>& here, const std::function<void()>& beside) {
    BackgroundTask other(beside);
    try {
        here();
    } catch (...) {
        // The other thread still uses what the caller owns: wait for it.
        try {
            other.join();
        } catch (...) {
        }
        throw;
    }
    other.join();
}

void runOnThreads(std::size_t threads, const std::function<void()>& work) {
    std::mutex lock;
    std::exception_ptr failure;
    const auto guarded = [&] {
        try {
            work();
        } catch (...) {
            const std::lock_guard hold(lock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    if (threads > 1) helpers.reserve(threads - 1);
    for (std::size_t i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(guarded);
        } catch (const std::system_error&) {
            break;   // fewer threads; the work gets done all the same
        }
    }
    guarded();
    for (auto& t : helpers) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace arvelin::base
