#include "batch_run.h"

#include "base/background.h"
#include "workflow/ending.h"
#include "workflow/progress.h"
#include "workflow/tool.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace arvelin::batch {

const char* const kUsage =
    "usage: arvelin-batch [--dsn FILE] [--out DIR] [--down] [--target] [--export] [--quiet]\n"
    "  Does what start-up and \"Check\" do: reads both key lists, writes startstop.txt and\n"
    "  diff_vkonto1.txt, and prints V1:, V2: and Missing: (the number of missing keys).\n"
    "  --dsn FILE  the file data source (default: Quelmara.dsn beside this program)\n"
    "  --out DIR   the folder for the files (default: the tool's output folder, /tmp/ or c:\\temp\\)\n"
    "  --down      also writes diff_vkonto.txt, as \"Down\" does\n"
    "  --target    stores the missing keys in DIFF_VKONTO and runs the target query, as\n"
    "              \"Target\" -> Yes does, and prints Target: (the number of target rows)\n"
    "  --export    with --target: writes targetdata1.txt, as \"TXT-Transfer\" does\n"
    "  --quiet     no progress line on stderr\n"
    "  --help      this text\n"
    "Exit status: 0 no key missing, 1 keys missing, 2 anything failed (the cause on stderr).\n";

bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto value = [&](std::string& into) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = a + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        if (a == "--dsn") {
            if (!value(options.dsn)) return false;
        } else if (a == "--out") {
            if (!value(options.out)) return false;
        } else if (a == "--down") {
            options.down = true;
        } else if (a == "--target") {
            options.target = true;
        } else if (a == "--export") {
            options.exportTarget = true;
        } else if (a == "--quiet") {
            options.quiet = true;
        } else if (a == "--help" || a == "-h") {
            options.help = true;
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    if (options.exportTarget && !options.target && !options.help) {
        error = "--export needs --target";
        return false;
    }
    return true;
}

namespace {

// The folder with its separator at the end, as the tool's files are named
// after it.
std::string asFolder(std::string dir) {
#ifdef _WIN32
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
#else
    if (dir.back() != '/') dir += '/';
#endif
    return dir;
}

std::string thousands(std::int64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
        out += digits[i];
    }
    return out;
}

// Runs the long steps on a thread of their own while this thread watches
// for an end signal and, on a terminal, keeps one progress line up to date.
class ConsoleHost : public workflow::Host {
public:
    ConsoleHost(workflow::Tool& tool, const workflow::EndSignals& signals, const workflow::Progress& progress,
                bool showProgress)
        : tool_(tool), signals_(signals), progress_(progress), showProgress_(showProgress) {}
    ~ConsoleHost() override { clearLine(); }

    void runLong(const std::function<void()>& work) override {
        base::BackgroundTask task(work);
        while (!task.done()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stopOnSignal();
            if (showProgress_ && progressShown_) drawLine();
        }
        task.join();
    }
    void runOnDatabase(const std::function<void()>& work) override { runLong(work); }

    // The progress line is for reading and comparing the key lists.
    void showProgress(bool on) {
        progressShown_ = on;
        if (!on) clearLine();
    }

    // A signal came: the work on the database is stopped, and the process
    // ends by that signal at the latest after the grace period.
    void stopOnSignal() {
        const int signal = signals_.received();
        if (signal == 0 || watch_) return;
        tool_.stop();
        watch_ = std::make_unique<workflow::EndWatch>(std::chrono::seconds(10), signal);
    }
    int endSignal() const { return signals_.received(); }

private:
    void drawLine() {
        std::string line = "Reading... 1: " + thousands(progress_.firstKeysRead.load()) +
                           "  2: " + thousands(progress_.secondKeysRead.load());
        if (progress_.step.load() == workflow::Step::Comparing)
            line = "Comparing... " + thousands(progress_.comparing.compared.load()) +
                   "  missing: " + thousands(progress_.comparing.differences.load());
        std::fprintf(stderr, "\r%s", line.c_str());
        if (line.size() < lineWidth_) std::fprintf(stderr, "%*s", static_cast<int>(lineWidth_ - line.size()), "");
        lineWidth_ = line.size();
        std::fflush(stderr);
    }
    void clearLine() {
        if (lineWidth_ == 0) return;
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(lineWidth_), "");
        std::fflush(stderr);
        lineWidth_ = 0;
    }

    workflow::Tool& tool_;
    const workflow::EndSignals& signals_;
    const workflow::Progress& progress_;
    bool showProgress_;
    bool progressShown_ = false;
    std::size_t lineWidth_ = 0;
    std::unique_ptr<workflow::EndWatch> watch_;
};

void tell(const workflow::Message& message) {
    std::string text = "arvelin-batch: " + message.text;
    if (!message.detail.empty()) text += "\n" + message.detail;
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

int runBatch(const Options& options) {
    // Caught before anything is written or connected.
    workflow::EndSignals signals;
    const std::string out = options.out.empty() ? workflow::defaultOutputFolder() : asFolder(options.out);
    workflow::prepareOutputFolder(out);

    // A data source named relative to the working folder: the driver
    // manager would look for it in a folder of its own. A name from the
    // root stays as it is written (on Windows a name without its drive is
    // read on the current drive by the driver manager too). UTF-8 both ways:
    // a std::string path would be read in the ANSI code page on Windows.
    std::string dsn = options.dsn.empty() ? workflow::defaultDsnPath() : options.dsn;
    if (const std::filesystem::path given(std::u8string(dsn.begin(), dsn.end())); !given.has_root_directory()) {
        const auto text = std::filesystem::absolute(given).u8string();
        dsn.assign(text.begin(), text.end());
    }
    workflow::Tool tool(dsn, out, workflow::germanStyleFormats());
    workflow::Progress progress;
    ConsoleHost host(tool, signals, progress, !options.quiet && isatty(fileno(stderr)));
    // Stopped work ends here: what was not committed goes with the session,
    // and the process ends by the signal, as if it had not been caught.
    const auto endIfSignalled = [&] {
        host.stopOnSignal();
        if (host.endSignal() == 0) return;
        host.showProgress(false);
        tool.closeSession();
        workflow::endProcess(host.endSignal());
    };
    // The grid's titles, as its first line in the files.
    tool.grid().setTitle(1, "VKONTO");
    tool.grid().setTitle(0, "NR");

    const workflow::StartUpOutcome startUp = tool.DBexists(host);
    endIfSignalled();
    if (!startUp.ok) {
        tell(startUp.message);
        return kFailed;
    }
    tool.openKeyQueries(host);
    endIfSignalled();
    tool.A5000leer();

    tool.StartStamp = tool.NowStamp();
    progress.reset(workflow::Step::ReadingKeys);
    host.showProgress(true);
    workflow::CheckOutcome check = tool.Datenlauf(progress, host);
    host.showProgress(false);
    endIfSignalled();
    if (check.end != workflow::CheckOutcome::End::Done) {
        tell(check.message);
        tool.closeSession();
        return kFailed;
    }
    tool.takeDifferences(std::move(check.differences));
    std::printf("V1:%lld\nV2:%lld\nMissing:%lld\n", static_cast<long long>(check.firstCount),
                static_cast<long long>(check.secondCount), static_cast<long long>(tool.DiffCount));
    std::fflush(stdout);
    const workflow::Message unwritten = tool.VorzeitigesAus(host);
    endIfSignalled();
    if (!unwritten.empty()) {
        tell(unwritten);
        return kFailed;
    }

    if (options.down) {
        const workflow::Tool::DownOutcome down = tool.Down(host);
        endIfSignalled();
        if (!down.ok) {
            tell(down.message);
            return kFailed;
        }
    }

    if (options.target) {
        tool.forgetStartUpChannels();
        std::size_t rows = 0;
        if (tool.DiffCount > 0) {
            progress.reset(workflow::Step::StoringKeys);
            tool.Target(progress, host);
            endIfSignalled();
            if (const workflow::Message report = tool.targetMessage(); !report.empty()) {
                tell(report);
                tool.closeTargetChannel();
                tool.closeSession();
                return kFailed;
            }
            rows = tool.targetRows() ? tool.targetRows()->rowCount() : 0;
        }
        std::printf("Target:%zu\n", rows);
        std::fflush(stdout);
        if (options.exportTarget) {
            // With no missing key "Target" shows no window, so there is
            // nothing to export and the earlier file stays.
            if (tool.targetRows()) {
                const workflow::Message exported = tool.exportTarget(host);
                endIfSignalled();
                if (exported.text.rfind("Data-Download successful", 0) != 0) {
                    tell(exported);
                    return kFailed;
                }
            } else if (!options.quiet) {
                std::fprintf(stderr, "arvelin-batch: no key is missing: %s was not written\n", workflow::kTargetFile);
            }
        }
        tool.closeTargetChannel();
        tool.closeSession();
        tool.dropTarget(host);
    }
    endIfSignalled();
    return tool.DiffCount > 0 ? kSomeMissing : kNoneMissing;
}

}  // namespace arvelin::batch
