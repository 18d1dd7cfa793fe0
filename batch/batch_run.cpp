#include "batch_run.h"

#include "base/background.h"
#include "workflow/ending.h"
#include "workflow/front_end.h"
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
    "  --version   prints arvelin-batch and its version\n"
    "Exit status: 0 no key missing, 1 keys missing, 2 anything failed (the cause on stderr).\n";

bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Said twice, an option leaves the reader to guess which one holds.
        if (a.rfind("--", 0) == 0) {
            for (const std::string& s : seen)
                if (s == a) {
                    error = a + " is given more than once";
                    return false;
                }
            seen.push_back(a);
        }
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
        } else if (a == "--version") {
            options.version = true;
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    if (options.exportTarget && !options.target && !options.help && !options.version) {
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

void printError(const workflow::Message& message) {
    std::string text = "arvelin-batch: " + message.text;
    if (!message.detail.empty()) text += "\n" + message.detail;
    std::fprintf(stderr, "%s\n", text.c_str());
}

// The console as the tool's front end: runs the long steps on a thread of
// their own while this thread watches for an end signal and, on a terminal,
// keeps one progress line up to date; prints what failed, answers Yes for
// the user, and has nothing to show of buttons and labels.
class ConsoleFront : public workflow::FrontEnd {
public:
    ConsoleFront(workflow::Tool& tool, const workflow::EndSignals& signals, const Options& options, bool showProgress)
        : tool_(tool), signals_(signals), options_(options), showProgress_(showProgress) {}
    ~ConsoleFront() override { clearLine(); }

    void runLong(const std::function<void()>& work) override {
        base::BackgroundTask task(work);
        while (!task.done()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stopOnSignal();
            if (showProgress_ && progress_) drawLine();
        }
        task.join();
    }
    void setButtons(const workflow::Buttons&) override {}
    void showWaiting(bool) override {}
    void setLabel(workflow::Label, const std::string&) override {}
    // The progress line is for reading and comparing the key lists.
    void showProgress(const workflow::Progress* progress) override {
        progress_ = progress && progress->step.load() == workflow::Step::ReadingKeys ? progress : nullptr;
        if (!progress_) clearLine();
    }
    void tell(const workflow::Message& message) override {
        // News is for a window; a failure is what a script must hear of.
        if (message.ok || workflow::endingBySignal()) return;
        clearLine();
        printError(message);
        failed_ = true;
    }
    bool ask(const std::string&, const std::string&) override { return true; }
    void showTarget(const workflow::TargetRows* rows) override {
        targetShown_ = true;
        // The rows shown after a failure are not what was asked for.
        if (failed_) return;
        std::printf("Target:%zu\n", rows ? rows->rowCount() : std::size_t{0});
        std::fflush(stdout);
        if (options_.exportTarget) tell(tool_.exportTarget(*this));
    }
    void requestEnd() override { endRequested_ = true; }

    // A signal came: the work on the database is stopped, and the process
    // ends by that signal at the latest after the grace period.
    void stopOnSignal() {
        const int signal = signals_.received();
        if (signal == 0 || watch_) return;
        tool_.stop();
        watch_ = std::make_unique<workflow::EndWatch>(std::chrono::seconds(10), signal);
    }
    // Stopped work ends here: what was not committed goes with the session,
    // and the process ends by the signal, as if it had not been caught.
    void endIfSignalled() {
        stopOnSignal();
        if (signals_.received() == 0) return;
        progress_ = nullptr;
        clearLine();
        tool_.closeSession();
        workflow::endProcess(signals_.received());
    }

    bool failed() const { return failed_; }
    bool endRequested() const { return endRequested_; }
    bool targetShown() const { return targetShown_; }

private:
    void drawLine() {
        std::string line = "Reading... 1: " + thousands(progress_->firstKeysRead.load()) +
                           "  2: " + thousands(progress_->secondKeysRead.load());
        if (progress_->step.load() == workflow::Step::Comparing)
            line = "Comparing... " + thousands(progress_->comparing.compared.load()) +
                   "  missing: " + thousands(progress_->comparing.differences.load());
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
    const Options& options_;
    bool showProgress_;
    const workflow::Progress* progress_ = nullptr;
    std::size_t lineWidth_ = 0;
    std::unique_ptr<workflow::EndWatch> watch_;
    bool failed_ = false;
    bool endRequested_ = false;
    bool targetShown_ = false;
};

}  // namespace

int runBatch(const Options& options) {
    // Caught before anything is written or connected.
    workflow::EndSignals signals;
    const std::string out = options.out.empty() ? workflow::defaultOutputFolder() : asFolder(options.out);
    // A folder that cannot take the files is said before the lists are read.
    if (const workflow::Message unusable = workflow::checkOutputFolder(out); !unusable.empty()) {
        printError(unusable);
        return kFailed;
    }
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
    ConsoleFront front(tool, signals, options, !options.quiet && isatty(fileno(stderr)));

    tool.startUp(front);
    front.endIfSignalled();
    if (front.failed() || front.endRequested()) return kFailed;

    tool.check(front);
    front.endIfSignalled();
    // A run that completed is the one that enables "Down".
    if (!tool.buttons().down) {
        tool.closeSession();
        return kFailed;
    }
    std::printf("V1:%lld\nV2:%lld\nMissing:%lld\n", static_cast<long long>(tool.EverCount()),
                static_cast<long long>(tool.ErdkCount()), static_cast<long long>(tool.DiffCount()));
    std::fflush(stdout);
    if (front.failed()) return kFailed;
    // What the window offers after this run, before "Down" changes it.
    const bool targetEnabled = tool.buttons().target;
    const std::string noTarget = tool.whyNoTarget().text;

    if (options.down) {
        tool.down(front);
        front.endIfSignalled();
        if (front.failed()) return kFailed;
    }

    if (options.target) {
        if (!targetEnabled) {
            // As in the window, where "Target" stays disabled after this run.
            std::fprintf(stderr, "arvelin-batch: %s\n", noTarget.c_str());
        } else {
            tool.target(front);
            front.endIfSignalled();
            if (front.failed()) return kFailed;
            // With no missing key "Target" shows nothing, so there is
            // nothing to export and the earlier file stays.
            if (!front.targetShown()) {
                std::printf("Target:0\n");
                std::fflush(stdout);
                if (options.exportTarget && !options.quiet)
                    std::fprintf(stderr, "arvelin-batch: no key is missing: %s was not written\n",
                                 workflow::kTargetFile);
            }
        }
    }
    front.endIfSignalled();
    return tool.DiffCount() > 0 ? kSomeMissing : kNoneMissing;
}

}  // namespace arvelin::batch
