// Long work runs on a worker thread while the user-interface thread keeps
// repainting and processing events; `tick` runs on the user-interface thread
// about 25 times a second to show progress. A failure of the work is thrown
// again on the calling thread once the work has ended.
#pragma once

#include <functional>

namespace arvelin::app {

void runBusy(const std::function<void()>& work, const std::function<void()>& tick = {});

// Marks a window busy for its lifetime, so a failure that leaves a handler
// early leaves no busy mark behind.
class BusyScope {
public:
    explicit BusyScope(bool& busy) : busy_(busy) { busy_ = true; }
    ~BusyScope() { busy_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& busy_;
};

}  // namespace arvelin::app
