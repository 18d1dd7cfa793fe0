// Ending the tool while work runs: the signals that logging out, shutting
// down or Ctrl+C send, and the last resort when stopped work does not return.
#pragma once

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class QSocketNotifier;

namespace arvelin::app {

// Catches SIGTERM, SIGHUP and SIGINT from construction on. The handler does
// only what a signal handler may: it stops every file write at once (so the
// write running removes its temporary file) and wakes the event loop through
// a pipe, where arrived() is emitted; the window does the rest. The default
// handling is back once this is destroyed. On Windows nothing is caught.
class EndSignals : public QObject {
    Q_OBJECT
public:
    explicit EndSignals(QObject* parent = nullptr);
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // The last signal that came; 0 before any.
    int received() const;

signals:
    void arrived(int signal);

private:
    QSocketNotifier* notifier_ = nullptr;
};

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

}  // namespace arvelin::app
