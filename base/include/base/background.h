// Work on threads of its own, with whatever it throws carried back to the
// thread that waits for it, so a failure on a helper thread is reported where
// the work was asked for instead of ending the program.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <thread>

namespace arvelin::base {

// A function running on a thread of its own from construction on; when the
// system gives no further thread, it runs to its end within the constructor.
class BackgroundTask {
public:
    explicit BackgroundTask(std::function<void()> work);
    // Waits for the work; a failure nobody asked for through join() is dropped.
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // The work has ended (returned or thrown).
    bool done() const { return done_.load(std::memory_order_acquire); }
    // Waits for the work to end and throws again what it threw.
    void join();

private:
    std::function<void()> work_;
    std::exception_ptr failure_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Runs `beside` on a thread of its own (or first, on the calling thread,
// when no thread is to be had) and `here` on the calling thread and waits
// for both; then throws what `here` threw, else what `beside` threw.
void runBoth(const std::function<void()>& here, const std::function<void()>& beside);

// Runs `work` on up to `threads` threads at once, the calling thread among
// them (on fewer when the system gives no more), and waits for all; then
// throws the first failure. Work that should stop the others when it fails
// tells them so itself before it throws.
void runOnThreads(std::size_t threads, const std::function<void()>& work);

}  // namespace arvelin::base
