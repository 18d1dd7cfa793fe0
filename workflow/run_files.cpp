/*
 * Writes the output files of a run from a small table that pairs each name with its writer. Each
 * writer has a try block of its own, so a failure becomes a line of text and the loop goes on.
 */
#include "workflow/run_files.h"

#include "files/grid_text_file.h"
#include "files/run_times_file.h"

#include <exception>
#include <functional>
#include <utility>

namespace arvelin::workflow {

std::vector<std::string> writeRunFiles(const std::string& folder, const std::string& start,
                                       const std::string& stop, const files::GridSource& grid) {
    // The writers capture the arguments by reference and are called only inside this function.
    const std::pair<const char*, std::function<void(const std::string&)>> writes[] = {
        {"startstop.txt", [&](const std::string& p) { files::writeRunTimesFile(p, start, stop); }},
        {"diff_vkonto1.txt", [&](const std::string& p) { files::SaveStringGridToFile(grid, p); }},
    };
    std::vector<std::string> failures;
    for (const auto& [name, write] : writes) {
        try {
            write(folder + name);
        } catch (const std::exception& e) {
            failures.emplace_back(e.what());   // the cause names the file
        }
    }
    return failures;
}

}  // namespace arvelin::workflow
