// What the workflow tells whoever waits for it: counters another thread may
// read while the work runs, and a host that runs the long steps.
#pragma once

#include "compare/difference_run.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace arvelin::workflow {

enum class Step { ReadingKeys, Comparing, StoringKeys, ReadingTarget };

struct Progress {
    std::atomic<Step> step{Step::ReadingKeys};
    std::atomic<std::int64_t> firstKeysRead{0};
    std::atomic<std::int64_t> secondKeysRead{0};
    compare::CompareProgress comparing;
    std::atomic<std::int64_t> targetRowsRead{0};

    void reset(Step first) {
        step = first;
        firstKeysRead = 0;
        secondKeysRead = 0;
        comparing.reset();
        targetRowsRead = 0;
    }
};

// What the work has done so far, as a window shows it beside its grid: the
// step ("Reading...", "Comparing...", "Storing..."), the keys read from
// each list (while "Target" runs, the target rows read on the first line)
// and, once comparing has begun, the keys compared and found missing, with
// "." between thousands; lines are joined by "\n".
std::string progressText(const Progress& progress);

// Where an operation runs its long steps and tells what it has found on the
// way. Every call comes on the thread that called the operation.
class Host {
public:
    virtual ~Host() = default;
    // Runs `work` to its end and throws again what it threw; a window keeps
    // answering meanwhile.
    virtual void runLong(const std::function<void()>& work) = 0;
    // The same for a step that waits on the database, which the user may
    // stop (db::Session::stop) while it waits.
    virtual void runOnDatabase(const std::function<void()>& work) { runLong(work); }
    // Both key lists are read: the numbers of their keys, known before they
    // are compared.
    virtual void listsCounted(std::int64_t /*first*/, std::int64_t /*second*/) {}
};

// Runs every step straight away on the calling thread.
class DirectHost : public Host {
public:
    void runLong(const std::function<void()>& work) override { work(); }
};

}  // namespace arvelin::workflow
