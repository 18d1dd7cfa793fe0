// What tests see of the tool beyond what a front end sees: the session
// behind it, to look at its channels, and its grid; and what the code of
// workflow/ itself needs of the objects it hands out.
#pragma once

#include "db/result_table.h"
#include "db/session.h"
#include "workflow/tool.h"

namespace arvelin::workflow {

struct ToolInternals {
    static db::Session& session(Tool& tool);
    // The grid to fill without a run (a large result, quickly).
    static ResultGrid& grid(Tool& tool) { return tool.grid_; }
    // The table behind target rows, for the code that writes them.
    static const db::ResultTable& table(const TargetRows& rows) { return *rows.table_; }
};

}  // namespace arvelin::workflow
