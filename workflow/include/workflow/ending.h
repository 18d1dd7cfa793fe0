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
// console's Ctrl+C (as SIGINT), Ctrl+Break and closing (as SIGTERM) are
// caught the same way, without a pipe: a front end asks received().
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

private:
    bool catching_ = false;
};

// A signal above came and stopped the file writes: nothing more is to be
// shown or asked.
bool endingBySignal() noexcept;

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
// it with exit status 1. Does not return.
[[noreturn]] void endProcess(int signal);

}  // namespace arvelin::workflow
