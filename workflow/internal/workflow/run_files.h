// The files every run leaves in the output folder: "startstop.txt" with its
// start and stop stamps and "diff_vkonto1.txt" with the result grid.
#pragma once

#include "files/grid_source.h"

#include <string>
#include <vector>

namespace arvelin::workflow {

// Writes both files into `folder` (ending with its separator), each on its
// own: one that fails leaves the other written. Returns the causes of the
// failures, each naming its file; empty when both were written.
std::vector<std::string> writeRunFiles(const std::string& folder, const std::string& start,
                                       const std::string& stop, const files::GridSource& grid);

}  // namespace arvelin::workflow
