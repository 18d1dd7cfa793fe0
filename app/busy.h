// Long work runs on a worker thread while the user-interface thread keeps
// repainting and processing events; `tick` runs on the user-interface thread
// about 25 times a second to show progress. A failure of the work is thrown
// again on the calling thread once the work has ended.
#pragma once

#include <functional>

namespace arvelin::app {

void runBusy(const std::function<void()>& work, const std::function<void()>& tick = {});

}  // namespace arvelin::app
