#include "workflow/ending.h"

#include "files/atomic_file.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

namespace arvelin::workflow {

bool endingBySignal() noexcept { return files::writingStopped(); }

void stopForEnd() noexcept { files::stopWriting(); }

namespace {

std::atomic<void (*)()> undoing{nullptr};

// Whatever ends first (the front end, a watch, the console's handler) runs it.
void runUndo() {
    if (void (*undo)() = undoing.exchange(nullptr)) undo();
}

}  // namespace

void undoAtEnd(void (*undo)()) { undoing.store(undo); }

#ifndef _WIN32
namespace {

constexpr int kCaught[] = {SIGTERM, SIGHUP, SIGINT};

int wakePipe[2] = {-1, -1};
volatile std::sig_atomic_t lastSignal = 0;

extern "C" void onEndSignal(int signal) {
    const int savedErrno = errno;
    files::stopWriting();
    lastSignal = signal;
    const char byte = 1;
    // Non-blocking: a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

EndSignals::EndSignals() {
    if (wakePipe[0] < 0 && ::pipe(wakePipe) != 0) return;   // no pipe: the signals keep their default
    for (int fd : wakePipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    // Calls that other threads (a driver's) are in go on rather than fail.
    action.sa_flags = SA_RESTART;
    for (int signal : kCaught) ::sigaction(signal, &action, nullptr);
    catching_ = true;
}

EndSignals::~EndSignals() {
    if (!catching_) return;
    for (int signal : kCaught) std::signal(signal, SIG_DFL);
}

int EndSignals::wakeFd() const { return catching_ ? wakePipe[0] : -1; }

void EndSignals::drain() const {
    if (!catching_) return;
    char bytes[64];
    while (::read(wakePipe[0], bytes, sizeof bytes) > 0) {
    }
}

int EndSignals::received() const { return lastSignal; }

#else

namespace {

volatile LONG lastSignal = 0;
// Set by endProcess: the front end has done what it does before the end.
HANDLE processEnding = nullptr;

// Runs on a thread of its own that the system starts for the event. Ctrl+C
// counts as SIGINT, Ctrl+Break as SIGTERM: the program goes on and ends
// itself once its work is stopped. Closing the console, logging off and
// shutting down count as SIGTERM too, but the system ends the process as
// soon as their handler returns (5 s after the event at the latest): so the
// handler does not return. It waits for the front end, which sees the signal
// as it would see a Ctrl+Break, to stop the work, roll it back and end the
// process by it (status 3); should that take too long (a driver that does
// not return), it ends the process with the same status itself, and the
// database undoes what was not committed when the connection drops.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT: InterlockedExchange(&lastSignal, SIGINT); break;
    case CTRL_BREAK_EVENT: InterlockedExchange(&lastSignal, SIGTERM); break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        InterlockedExchange(&lastSignal, SIGTERM);
        files::stopWriting();
        if (processEnding) WaitForSingleObject(processEnding, static_cast<DWORD>(EndSignals::kConsoleEndGrace.count()));
        runUndo();
        TerminateProcess(GetCurrentProcess(), 3);
        return TRUE;
    default: return FALSE;
    }
    files::stopWriting();
    return TRUE;
}

}  // namespace

EndSignals::EndSignals() {
    if (!processEnding) processEnding = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    catching_ = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}
EndSignals::~EndSignals() {
    if (catching_) SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}
// No pipe: a front end asks received() as it waits.
int EndSignals::wakeFd() const { return -1; }
void EndSignals::drain() const {}
int EndSignals::received() const { return static_cast<int>(InterlockedCompareExchange(&lastSignal, 0, 0)); }

#endif

void endProcess(int signal) {
    runUndo();
#ifdef _WIN32
    // A console handler that waits for this ends the process now as well,
    // with the same status.
    if (processEnding) SetEvent(processEnding);
#endif
    if (signal != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    std::_Exit(EXIT_FAILURE);
}

EndWatch::EndWatch(std::chrono::milliseconds grace, int signal) {
    thread_ = std::thread([this, grace, signal] {
        std::unique_lock hold(mutex_);
        if (!wake_.wait_for(hold, grace, [this] { return disarmed_; })) endProcess(signal);
    });
}

EndWatch::~EndWatch() {
    {
        const std::lock_guard hold(mutex_);
        disarmed_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

}  // namespace arvelin::workflow
