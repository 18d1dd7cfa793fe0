// "Target": stores the differences of the last run in DIFF_VKONTO, commits
// them and reads the target query's rows for the target data window.
#pragma once

#include "db/diff_table.h"
#include "db/result_table.h"
#include "db/session.h"
#include "workflow/front_end.h"
#include "workflow/progress.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace arvelin::workflow {

struct TargetOutcome {
    bool stopped = false;   // the session was stopped: nothing more was done
    db::StoreOutcome stored;
    TargetRowsOf rowsOf = TargetRowsOf::StoredKeys;
    // The rows read; none when the query failed or was not run (NotRead).
    std::optional<db::ResultTable> table;
    std::optional<db::OdbcError> targetFailure;   // why the target query gave no rows
    // Memory ran out while the keys were stored: stored.failure is set, and
    // all of it was rolled back.
    bool storingOutOfMemory = false;
    // Memory ran out while the target rows were read (or there was none for
    // the window to show them): the rows read by then, which were dropped.
    std::optional<std::size_t> rowsReadOutOfMemory;
};

// Stores key(1)..key(count) and runs the target query over them, on the
// session's target channel; the key channels are ended first, as key queries
// still open from start-up hold read locks on some engines. The target
// channel's result is closed when the rows are read. Both steps run through
// `host` (runOnDatabase); their failures are part of the outcome, never
// thrown. Where storing failed, the query reads DIFF_VKONTO as it is, unless
// storing met another session's lock: the query would wait for that lock
// again, so it is not run (rowsOf NotRead, no table). A session stopped
// meanwhile ends it: what was not committed is rolled back, and the target
// query is not run (or not read further).
TargetOutcome fetchTarget(db::Session& session, std::size_t count,
                          const std::function<std::string_view(std::size_t)>& key, Progress& progress, Host& host);

// What went wrong, in plain sentences, and the database's words for it as
// detail; both empty when the keys were stored and the rows read, and when
// the work was stopped (the tool is ending: there is nobody to tell). The
// text tells what happened to the keys and the query, not what a front end
// shows: with rowsOf it words that itself (say, that its rows are those of
// DIFF_VKONTO's earlier content).
struct TargetReport {
    std::string text;
    std::string detail;
    TargetRowsOf rowsOf = TargetRowsOf::StoredKeys;
};
TargetReport describe(const TargetOutcome& outcome);

}  // namespace arvelin::workflow
