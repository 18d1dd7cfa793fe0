// The session behind a main window, for tests that look at its channels.
#pragma once

#include "app/Unit1.h"
#include "workflow/tool_internals.h"

namespace arvelin::test {

inline db::Session& sessionOf(app::TForm1& form) { return workflow::ToolInternals::session(form.tool()); }

}  // namespace arvelin::test
