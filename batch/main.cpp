#include "batch_run.h"

#include "base/utf16.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

// The arguments in UTF-8, as the tool keeps all text. On Windows argv holds
// them in the ANSI code page, which a path in Cyrillic or CJK does not
// survive: they are taken from the wide command line there.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; ++i) {
        args.push_back(arvelin::base::utf8FromWide(wide[i]));
    }
    LocalFree(wide);
    return args;
#else
    return {argv + 1, argv + argc};
#endif
}

}  // namespace

int main(int argc, char** argv) {
    using namespace arvelin::batch;
#ifdef _WIN32
    // Messages are UTF-8 (a driver's, a path's): the console is to show
    // them as such, not in its OEM code page.
    SetConsoleOutputCP(CP_UTF8);
#endif
    std::vector<std::string> args = arguments(argc, argv);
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
