// Ending the tool while work runs, for every front end: the signals that
// logging out, shutting down or Ctrl+C send, and the last resort when
// stopped work does not return.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace arvelin::workflow {

// Catches SIGTERM, SIGHUP and SIGINT from construction on. The handler does
// only what a signal handler may: it stops every file write at once (so the
// write running removes its temporary file), notes the signal and writes a
// byte to a pipe, whose reading end a front end watches (wakeFd) to do the
// rest. The default handling is back once this is destroyed. On Windows the
// console's Ctrl+C (as SIGINT), Ctrl+Break, closing, logging off and shutting
// down (as SIGTERM) are caught the same way, without a pipe: a front end
// asks received(). The system ends the process as soon as the handler of
// the last three returns: that handler waits until the front end has
// stopped the work, rolled it back and ended the process (endProcess), at
// most kConsoleEndGrace, and then ends the process itself with exit status
// 3, as endProcess does.
class EndSignals {
public:
    EndSignals();
    ~EndSignals();
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // False when no pipe could be made: the signals then keep their default.
    bool catching() const { return catching_; }
    // Readable once a signal came; -1 when not catching.
    int wakeFd() const;
    // Empties the pipe after a wake-up.
    void drain() const;
    // The last signal that came; 0 before any.
    int received() const;

    // Within the 5 s Windows grants a process whose console closes.
    static constexpr std::chrono::milliseconds kConsoleEndGrace{4000};

private:
    bool catching_ = false;
};

// What is to be undone just before the process ends by endProcess (an end
// signal, an EndWatch, the console closing), where no destructor runs: the
// front end's change to something outside the process, such as the
// console's code page. One at a time; nullptr removes it. Runs at most once.
void undoAtEnd(void (*undo)());

// A signal above came and stopped the file writes: nothing more is to be
// shown or asked.
bool endingBySignal() noexcept;

// For a front end that hears of the end another way (a window told that
// Windows is logging off or shutting down): every file write stops at once,
// as an end signal stops them, so the write running removes its temporary
// file, and endingBySignal() is true from now on.
void stopForEnd() noexcept;

// Ends the process `grace` after construction unless destroyed before: for
// stopped work that does not return, a driver waiting for a server that no
// longer answers. The database undoes what was not committed when the
// connection drops with the process. With `signal` the process ends by that
// signal, otherwise with exit status 1.
class EndWatch {
public:
    EndWatch(std::chrono::milliseconds grace, int signal);
    ~EndWatch();
    EndWatch(const EndWatch&) = delete;
    EndWatch& operator=(const EndWatch&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool disarmed_ = false;
    std::thread thread_;
};

// Ends the process by `signal` as if it had not been caught; with 0, ends
// it with exit status 1. Runs what undoAtEnd named first. Does not return.
[[noreturn]] void endProcess(int signal);

}  // namespace arvelin::workflow
