#include "busy.h"

#include "base/background.h"
#include "controls.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace arvelin::win {

namespace {

// The work that runs, if any (one at a time: every button that starts work
// is disabled while work runs).
std::atomic<const base::BackgroundTask*> running{nullptr};

}  // namespace

void runBusy(const std::function<void()>& work, const std::function<void()>& tick) {
    base::BackgroundTask task(work);
    const base::BackgroundTask* outer = running.exchange(&task);
    bool quit = false;
    WPARAM quitCode = 0;
    auto lastTick = std::chrono::steady_clock::now();
    while (!task.done()) {
        // Wakes for any message, or after 10 ms to see whether the work has ended.
        MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // The end was asked for meanwhile: the loop that owns it gets it once this work has ended.
                quit = true;
                quitCode = message.wParam;
                continue;
            }
            dispatch(message);
        }
        const auto now = std::chrono::steady_clock::now();
        if (tick && now - lastTick >= std::chrono::milliseconds(40)) {
            lastTick = now;
            tick();
        }
    }
    running.store(outer);
    if (quit) PostQuitMessage(static_cast<int>(quitCode));
    try {
        task.join();
    } catch (...) {
        if (tick) tick();
        throw;
    }
    if (tick) tick();
}

bool busyWorkRuns() { return running.load() != nullptr; }

bool waitForBusyWork(unsigned long ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (const base::BackgroundTask* task = running.load()) {
        if (task->done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace arvelin::win
