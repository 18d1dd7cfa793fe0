// Long work runs on a worker thread while the window's thread goes on
// handling its messages, so the windows keep painting and answering;
// `tick` runs on the window's thread about 25 times a second to show
// progress. A failure of the work is thrown again on the calling thread once
// the work has ended.
#pragma once

#include <functional>

namespace arvelin::win {

void runBusy(const std::function<void()>& work, const std::function<void()>& tick = {});

// Whether work runs on a worker thread now, and, for a window that hears
// that Windows is ending the session, waiting (at most `ms` milliseconds)
// until it has ended without going back to the loop that waits for it.
bool busyWorkRuns();
bool waitForBusyWork(unsigned long ms);

}  // namespace arvelin::win
