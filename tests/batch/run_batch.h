// Runs the console program as a user or a job scheduler does, with its
// standard output and standard error caught in files.
#pragma once

#include "tests/support/fixture.h"

#include <filesystem>
#include <string>
#include <vector>

namespace arvelin::test {

struct BatchRun {
    int status = -1;    // the exit status; on POSIX -N when ended by signal N
    std::string out;    // standard output
    std::string err;    // standard error
};

// Runs `program` with `args` and waits for it; `dir` keeps the captured
// streams.
BatchRun runProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& dir);

}  // namespace arvelin::test
