#include "batch_run.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace arvelin::batch;
    std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    std::string error;
    if (!parseOptions(args, options, error)) {
        std::fprintf(stderr, "arvelin-batch: %s\n%s", error.c_str(), kUsage);
        return kFailed;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return kNoneMissing;
    }
    try {
        return runBatch(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "arvelin-batch: %s\n", e.what());
        return kFailed;
    }
}
