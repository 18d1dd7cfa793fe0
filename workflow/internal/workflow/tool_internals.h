// What tests see of the tool beyond what a front end sees: the session
// behind it, to look at its channels, and its grid.
#pragma once

#include "db/session.h"
#include "workflow/tool.h"

namespace arvelin::workflow {

struct ToolInternals {
    static db::Session& session(Tool& tool);
    // The grid to fill without a run (a large result, quickly).
    static ResultGrid& grid(Tool& tool) { return tool.grid_; }
};

}  // namespace arvelin::workflow
