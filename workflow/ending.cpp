#include "workflow/ending.h"

#include "files/atomic_file.h"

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

// Runs on a thread of its own that the system starts for the event. Ctrl+C
// counts as SIGINT, Ctrl+Break and the console's closing as SIGTERM; the
// program goes on and ends itself once its work is stopped (after a closing
// the system ends it a few seconds later in any case).
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT: InterlockedExchange(&lastSignal, SIGINT); break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: InterlockedExchange(&lastSignal, SIGTERM); break;
    default: return FALSE;
    }
    files::stopWriting();
    return TRUE;
}

}  // namespace

EndSignals::EndSignals() { catching_ = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0; }
EndSignals::~EndSignals() {
    if (catching_) SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}
// No pipe: a front end asks received() as it waits.
int EndSignals::wakeFd() const { return -1; }
void EndSignals::drain() const {}
int EndSignals::received() const { return static_cast<int>(InterlockedCompareExchange(&lastSignal, 0, 0)); }

#endif

void endProcess(int signal) {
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
