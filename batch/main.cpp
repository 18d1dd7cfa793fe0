#include "batch_run.h"
#include "workflow/ending.h"

#include "base/utf16.h"
#include "arvelin/version.h"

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

#ifdef _WIN32
// Messages are UTF-8 (a driver's, a path's): the console is to show them as
// such, not in its OEM code page. The code page belongs to the console, which
// outlives the program (the command prompt it was started from goes on with
// it): the one it had is back whenever the program ends, by returning or by
// a signal or the console closing, where no destructor runs.
UINT consoleCodePage = 0;   // 0: no console, or nothing changed

void restoreConsoleCodePage() {
    if (consoleCodePage != 0) SetConsoleOutputCP(consoleCodePage);
}

struct ConsoleInUtf8 {
    ConsoleInUtf8() {
        const UINT before = GetConsoleOutputCP();
        if (before == 0 || before == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
        consoleCodePage = before;
        arvelin::workflow::undoAtEnd(restoreConsoleCodePage);
    }
    ~ConsoleInUtf8() {
        arvelin::workflow::undoAtEnd(nullptr);
        restoreConsoleCodePage();
    }
    ConsoleInUtf8(const ConsoleInUtf8&) = delete;
    ConsoleInUtf8& operator=(const ConsoleInUtf8&) = delete;
};
#endif

}  // namespace

int main(int argc, char** argv) {
    using namespace arvelin::batch;
#ifdef _WIN32
    const ConsoleInUtf8 utf8Console;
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
    if (options.version) {
        std::fputs("arvelin-batch " ARVELIN_VERSION "\n", stdout);
        return kNoneMissing;
    }
    try {
        return runBatch(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "arvelin-batch: %s\n", e.what());
        return kFailed;
    }
}
