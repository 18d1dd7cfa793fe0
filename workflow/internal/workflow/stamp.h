// The start and stop stamps of a run, as the window shows them and the
// run-times file keeps them.
#pragma once

#include "db/text_formats.h"

#include <chrono>
#include <string>

namespace arvelin::workflow {

// Current local date in the short date format, a blank, and the current time
// in the long time format. The clock is read once, so a stamp taken at
// midnight never joins the old date with the new time.
std::string NowStamp();
std::string stampAt(std::chrono::system_clock::time_point when,
                    const db::TextFormats& f = db::processFormats());

}  // namespace arvelin::workflow
