// Drives the main window of arvelin.exe from outside, through window
// messages, as a user does with the mouse: answers start-up's two messages,
// clicks "Check", waits for "Data successfully analized!", answers it, waits
// until the run files are written ("Check" enabled again), and ends the tool
// with "Quit" -> Yes. Meanwhile a thread of its own sends the main window
// WM_NULL every 20 ms and takes how long each answer took: what a user
// meets who clicks or drags the window while it works.
//
//   bench_wine_drive [--host-pid PID] [--timeout SECONDS]
//   bench_wine_drive --warm-up
//
// --host-pid: the host's process number of the Wine process that runs
// arvelin.exe; its peak resident memory (VmHWM of the host's /proc, seen
// here on drive Z:) is read just before "Quit". --timeout: how long each
// step may take (default 1800 s). --warm-up only makes sure the prefix's
// desktop runs (Wine starts it for the first window call of a prefix), so
// that the first measured start-up does not pay for it.
//
// Prints one value a line, name=value, for bench_wine_check to read. Exit
// status 0 when every step went as a user would expect it, 1 otherwise (the
// step and what the window showed on standard error).
#include "controls.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace ids = arvelin::win;

// The grid shows the rows of its design first, then one row per missing key.
constexpr long long kGridDesignedRows = 5000;
constexpr auto kProbeEvery = std::chrono::milliseconds(20);
// A window that has not answered for this long counts as not answering at all.
constexpr UINT kProbeLimitMs = 60000;

double since(Clock::time_point start, Clock::time_point end = Clock::now()) {
    return std::chrono::duration<double>(end - start).count();
}

// Seconds since 1970, as the host's `date +%s.%N` gives them: the host
// script relates the window's steps to its start of the process.
double epochNow() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    const unsigned long long ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<double>(ticks - 116444736000000000ULL) / 1e7;
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring textOf(HWND window) {
    wchar_t text[4096] = {};
    GetWindowTextW(window, text, 4096);
    return text;
}

// A caption as the user reads it: "&Yes" is "Yes".
std::wstring withoutAccelerator(std::wstring text) {
    std::erase(text, L'&');
    return text;
}

bool classIs(HWND window, const wchar_t* name) {
    wchar_t cls[64] = {};
    GetClassNameW(window, cls, 64);
    return _wcsicmp(cls, name) == 0;
}

// Polls `ready` every `pollMs` until it holds or `seconds` have passed.
bool waitFor(const std::function<bool()>& ready, double seconds, DWORD pollMs) {
    const auto start = Clock::now();
    while (!ready()) {
        if (since(start) > seconds) return false;
        Sleep(pollMs);
    }
    return true;
}

enum Phase { StartUp, Ready, Check, Files, Quit, kPhases };
const char* const kPhaseNames[kPhases] = {"startup", "ready", "check", "files", "quit"};

// Sends the window WM_NULL every 20 ms from a thread of its own and keeps
// each answer's time under the phase it was sent in. A window busy on its
// own thread answers only when it is done; one that keeps its messages
// flowing answers within a few milliseconds.
class AnswerTimes {
public:
    // `progress` is the label that tells the step a run is in: read when an
    // answer was slow, to tell where in the run the window was held up.
    AnswerTimes(HWND window, HWND progress)
        : window_(window), progress_(progress), thread_([this] { run(); }) {}
    ~AnswerTimes() { stop(); }
    AnswerTimes(const AnswerTimes&) = delete;
    AnswerTimes& operator=(const AnswerTimes&) = delete;

    void enter(Phase phase) {
        std::lock_guard lock(mutex_);
        phase_ = phase;
        phaseStart_ = Clock::now();
    }
    void stop() {
        stopping_.store(true);
        if (thread_.joinable()) thread_.join();
    }

    struct Answer {
        double at = 0;   // seconds since the phase began, when it was sent
        double ms = 0;
        std::string step;   // the first line of the progress label, for a slow answer
    };
    struct Summary {
        std::size_t probes = 0;
        double longestMs = 0;
        double p99Ms = 0;
        std::size_t over100 = 0;
        std::size_t unanswered = 0;
        std::vector<Answer> slowest;   // the five longest over 50 ms, longest first
    };
    Summary of(Phase phase) const {
        std::lock_guard lock(mutex_);
        Summary s;
        std::vector<Answer> answers = answers_[phase];
        s.probes = answers.size();
        s.unanswered = unanswered_[phase];
        if (answers.empty()) return s;
        std::sort(answers.begin(), answers.end(), [](const Answer& a, const Answer& b) { return a.ms > b.ms; });
        s.longestMs = answers.front().ms;
        s.p99Ms = answers[answers.size() / 100].ms;
        for (const Answer& a : answers) {
            if (a.ms > 100.0) ++s.over100;
            if (a.ms > 50.0 && s.slowest.size() < 5) s.slowest.push_back(a);
        }
        return s;
    }

private:
    void run() {
        auto next = Clock::now();
        while (!stopping_.load()) {
            Phase phase;
            Clock::time_point phaseStart;
            {
                std::lock_guard lock(mutex_);
                phase = phase_;
                phaseStart = phaseStart_;
            }
            const auto sent = Clock::now();
            DWORD_PTR result = 0;
            const LRESULT answered = SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, kProbeLimitMs, &result);
            Answer a{since(phaseStart, sent), since(sent) * 1000.0, {}};
            // The window is gone: "Quit" has ended the tool.
            if (!answered && !IsWindow(window_)) break;
            if (a.ms > 50.0) {
                const std::wstring label = textOf(progress_);
                // A hidden label still holds the text of the step it showed last.
                a.step = (IsWindowVisible(progress_) ? "" : "hidden: ") + utf8(label.substr(0, label.find(L'\n')));
            }
            {
                std::lock_guard lock(mutex_);
                answers_[phase].push_back(std::move(a));
                if (!answered) ++unanswered_[phase];
            }
            next += kProbeEvery;
            const auto now = Clock::now();
            if (next < now) next = now;   // after a long wait, the next probe at once, then every 20 ms again
            std::this_thread::sleep_until(next);
        }
    }

    HWND window_;
    HWND progress_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    Phase phase_ = StartUp;
    Clock::time_point phaseStart_ = Clock::now();
    std::vector<Answer> answers_[kPhases];
    std::size_t unanswered_[kPhases] = {};
    std::thread thread_;
};

// The tool's process as the driver sees it: its main window and its message boxes.
class Tool {
public:
    explicit Tool(HWND main) : main_(main) { GetWindowThreadProcessId(main, &process_); }

    HWND main() const { return main_; }
    HWND control(int id) const { return GetDlgItem(main_, id); }
    bool enabled(int id) const {
        const HWND c = control(id);
        return c && IsWindowEnabled(c);
    }

    // A visible message box of the tool's process: a top-level dialog of the
    // system's dialog class.
    HWND box() const {
        HWND w = nullptr;
        while ((w = FindWindowExW(nullptr, w, L"#32770", nullptr)) != nullptr) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == process_ && IsWindowVisible(w)) return w;
        }
        return nullptr;
    }

    // The texts a box shows (its buttons left out), joined by " | ".
    static std::wstring boxText(HWND box) {
        struct Gather {
            std::wstring text;
        } gather;
        EnumChildWindows(
            box,
            [](HWND child, LPARAM data) -> BOOL {
                auto* g = reinterpret_cast<Gather*>(data);
                if (classIs(child, L"Button") || !IsWindowVisible(child)) return TRUE;
                const std::wstring t = textOf(child);
                if (t.empty()) return TRUE;
                if (!g->text.empty()) g->text += L" | ";
                g->text += t;
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&gather));
        return gather.text;
    }

    static HWND button(HWND box, const std::wstring& caption) {
        struct Find {
            std::wstring caption;
            HWND found = nullptr;
        } find{caption};
        EnumChildWindows(
            box,
            [](HWND child, LPARAM data) -> BOOL {
                auto* f = reinterpret_cast<Find*>(data);
                if (!classIs(child, L"Button") || withoutAccelerator(textOf(child)) != f->caption) return TRUE;
                f->found = child;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&find));
        return find.found;
    }

private:
    HWND main_;
    DWORD process_ = 0;
};

// A click as the mouse gives it: the button's own handling, posted, so
// the driver does not wait for what the click starts.
void click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

struct Failed {
    std::string step;
    std::string shown;
};

// Waits for a message box of the tool.
HWND awaitBox(const Tool& tool, double timeout, DWORD pollMs, const char* step) {
    HWND box = nullptr;
    if (!waitFor([&] { return (box = tool.box()) != nullptr; }, timeout, pollMs))
        throw Failed{step, "no message box within the time limit"};
    return box;
}

// What the box says, when it says `expected`.
std::string expectText(HWND box, const std::wstring& expected, const char* step) {
    // The box's text may still be on its way when the box shows.
    std::wstring shown;
    waitFor([&] { return (shown = Tool::boxText(box)).find(expected) != std::wstring::npos; }, 2.0, 5);
    if (shown.find(expected) == std::wstring::npos) throw Failed{step, utf8(shown)};
    return utf8(shown);
}

// Clicks the box's button `caption` and waits until the box has gone.
void answer(HWND box, const wchar_t* caption, double timeout, const char* step) {
    HWND b = nullptr;
    if (!waitFor([&] { return (b = Tool::button(box, caption)) != nullptr; }, 5.0, 10))
        throw Failed{step, "no button \"" + utf8(caption) + "\" on the box: " + utf8(Tool::boxText(box))};
    click(b);
    if (!waitFor([&] { return !IsWindow(box) || !IsWindowVisible(box); }, timeout, 5))
        throw Failed{step, "the box stayed after \"" + utf8(caption) + "\""};
}

// The peak and the present resident memory of a host process, in kB, from
// the host's /proc on drive Z:.
bool hostMemory(const std::string& pid, long long& hwmKb, long long& rssKb) {
    const std::wstring path = L"Z:\\proc\\" + std::wstring(pid.begin(), pid.end()) + L"\\status";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string status;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) status.append(chunk, got);
    CloseHandle(file);
    const auto field = [&](const char* name) -> long long {
        const std::size_t at = status.find(name);
        return at == std::string::npos ? -1 : std::atoll(status.c_str() + at + std::strlen(name));
    };
    hwmKb = field("VmHWM:");
    rssKb = field("VmRSS:");
    return hwmKb >= 0;
}

void print(const char* name, double value) { std::printf("%s=%.6f\n", name, value); }
void print(const char* name, long long value) { std::printf("%s=%lld\n", name, value); }
void print(const char* name, const std::string& value) { std::printf("%s=%s\n", name, value.c_str()); }

void printAnswers(const AnswerTimes& answers) {
    for (int p = 0; p < kPhases; ++p) {
        const AnswerTimes::Summary s = answers.of(static_cast<Phase>(p));
        const std::string n = kPhaseNames[p];
        print((n + "_probes").c_str(), static_cast<long long>(s.probes));
        print((n + "_longest_ms").c_str(), s.longestMs);
        print((n + "_p99_ms").c_str(), s.p99Ms);
        print((n + "_over_100ms").c_str(), static_cast<long long>(s.over100));
        print((n + "_unanswered").c_str(), static_cast<long long>(s.unanswered));
        std::string slowest;
        for (const AnswerTimes::Answer& a : s.slowest) {
            char one[160];
            std::snprintf(one, sizeof one, "%s%.0f ms at %.2f s (%s)", slowest.empty() ? "" : "; ", a.ms, a.at,
                          a.step.empty() ? "-" : a.step.c_str());
            slowest += one;
        }
        print((n + "_slowest").c_str(), slowest);
    }
}

long long labelNumber(const Tool& tool, int id, const wchar_t* prefix) {
    const std::wstring text = textOf(tool.control(id));
    if (text.rfind(prefix, 0) != 0) return -1;
    return std::wcstoll(text.c_str() + std::wcslen(prefix), nullptr, 10);
}

int drive(const std::string& hostPid, double timeout) {
    HWND main = nullptr;
    // The window is made hidden and shown once its controls are in place: a
    // user meets it, and its answers are timed, from then on.
    const auto shownWindow = [&] {
        main = FindWindowW(L"TForm1", L"MS Access - Arvelin");
        return main && IsWindowVisible(main);
    };
    if (!waitFor(shownWindow, timeout, 20)) throw Failed{"start", "no window \"MS Access - Arvelin\" shown"};
    print("window_shown_epoch", epochNow());
    const Tool tool(main);
    AnswerTimes answers(main, tool.control(ids::kLabelProgressMain));

    // Start-up: the database is checked, then the lists are made empty.
    HWND box = awaitBox(tool, timeout, 20, "start-up");
    expectText(box, L"Database Access was successful!", "start-up, first message");
    answer(box, L"OK", timeout, "start-up, first message");
    box = awaitBox(tool, timeout, 20, "start-up");
    expectText(box, L"Data were initialized!", "start-up, second message");
    answer(box, L"OK", timeout, "start-up, second message");
    if (!waitFor([&] { return tool.enabled(ids::kButtonCheck); }, timeout, 20))
        throw Failed{"start-up", "\"Check\" stays disabled"};
    print("startup_ready_epoch", epochNow());
    answers.enter(Ready);
    Sleep(500);   // the window idle for a moment, as a user's hand moves to "Check"

    // "Check": from the click until its message shows.
    answers.enter(Check);
    const auto clicked = Clock::now();
    click(tool.control(ids::kButtonCheck));
    if (!waitFor([&] { return (box = tool.box()) != nullptr; }, timeout, 10))
        throw Failed{"Check", "no message within the time limit"};
    const auto shown = Clock::now();
    answers.enter(Files);
    print("check_seconds", since(clicked, shown));
    print("check_message", expectText(box, L"Data successfully analized!", "Check"));
    print("v1", labelNumber(tool, ids::kLabelVS1, L"V1:"));
    print("v2", labelNumber(tool, ids::kLabelVS2, L"V2:"));
    DWORD_PTR rows = 0;
    SendMessageTimeoutW(tool.control(ids::kStringGrid1), LVM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, kProbeLimitMs, &rows);
    print("grid_rows", static_cast<long long>(rows));
    print("differences", static_cast<long long>(rows) - kGridDesignedRows);

    // After OK the run files are written; "Check" is enabled again when they are.
    const auto ok = Clock::now();
    answer(box, L"OK", timeout, "Check");
    if (!waitFor([&] { return tool.enabled(ids::kButtonCheck); }, timeout, 10))
        throw Failed{"Check", "\"Check\" stays disabled after its message"};
    print("files_seconds", since(ok));
    answers.enter(Ready);

    if (!hostPid.empty()) {
        long long hwm = -1, rss = -1;
        if (hostMemory(hostPid, hwm, rss)) {
            print("vmhwm_kb", hwm);
            print("vmrss_kb", rss);
        }
    }

    // "Quit" -> Yes ends the tool.
    answers.enter(Quit);
    click(tool.control(ids::kButtonQuit));
    box = awaitBox(tool, timeout, 20, "Quit");
    expectText(box, L"Do you want to quit?", "Quit");
    answer(box, L"Yes", timeout, "Quit");
    if (!waitFor([&] { return !IsWindow(main); }, timeout, 20)) throw Failed{"Quit", "the window stays after Yes"};
    answers.stop();
    printAnswers(answers);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string hostPid;
    double timeout = 1800;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--host-pid" && i + 1 < argc) {
            hostPid = argv[++i];
        } else if (arg == "--warm-up") {
            // The first window call of a prefix starts its desktop.
            FindWindowW(L"TForm1", nullptr);
            return 0;
        } else if (arg == "--timeout" && i + 1 < argc) {
            timeout = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_wine_drive [--host-pid PID] [--timeout SECONDS] | --warm-up\n");
            return 2;
        }
    }
    try {
        const int status = drive(hostPid, timeout);
        std::fflush(stdout);
        return status;
    } catch (const Failed& f) {
        std::fflush(stdout);
        std::fprintf(stderr, "bench_wine_drive: %s: %s\n", f.step.c_str(), f.shown.c_str());
        return 1;
    }
}
