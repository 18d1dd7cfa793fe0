// The console front end over the tool's object: options, the run, and what
// it prints. Kept apart from main() so that it reads as one sequence.
#pragma once

#include <string>
#include <vector>

namespace arvelin::batch {

// Exit statuses: no key missing, keys missing, anything failed.
constexpr int kNoneMissing = 0;
constexpr int kSomeMissing = 1;
constexpr int kFailed = 2;

struct Options {
    std::string dsn;      // "" for "Quelmara.dsn" beside the executable
    std::string out;      // "" for the tool's output folder
    bool down = false;
    bool target = false;
    bool exportTarget = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Reads the arguments after the program name; false (with the reason in
// `error`) for an unknown option, a missing value or --export alone.
bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

extern const char* const kUsage;

// Runs start-up, "Check" and what the options add; prints to stdout and
// stderr; returns the exit status. After SIGINT, SIGTERM or SIGHUP it does
// not return: once the work is stopped and the session closed, the process
// ends by that signal.
int runBatch(const Options& options);

}  // namespace arvelin::batch
