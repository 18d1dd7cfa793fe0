/*
 * Joins two stamps into one line and has it replace the target file whole.
 */
#include "files/run_times_file.h"

#include "files/atomic_file.h"

#include <new>

namespace arvelin::files {

std::string runTimesLine(const std::string& startStamp, const std::string& stopStamp) {
    std::string line;
    // 7 bytes for "Start: ", 8 for "; Stop: " and 2 for CR LF.
    line.reserve(startStamp.size() + stopStamp.size() + 17);
    line.append("Start: ").append(startStamp).append("; Stop: ").append(stopStamp).append("\r\n");
    return line;
}

void writeRunTimesFile(const std::string& path, const std::string& startStamp,
                       const std::string& stopStamp) try {
    writeWholeFile(path, runTimesLine(startStamp, stopStamp));
} catch (const std::bad_alloc&) {
    // Covers building the line; writeWholeFile converts its own bad_alloc.
    failForMemory(path);
}

}  // namespace arvelin::files
