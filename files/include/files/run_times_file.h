// The run-times file: one line "Start: <stamp>; Stop: <stamp>" + CR LF.
#pragma once

#include <string>

namespace arvelin::files {

std::string runTimesLine(const std::string& startStamp, const std::string& stopStamp);

// Writes the run-times file atomically. Throws FileError.
void writeRunTimesFile(const std::string& path, const std::string& startStamp,
                       const std::string& stopStamp);

}  // namespace arvelin::files
