#include "app/busy.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <exception>
#include <thread>

namespace arvelin::app {

void runBusy(const std::function<void()>& work, const std::function<void()>& tick) {
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done.store(true, std::memory_order_release);
    });

    QEventLoop loop;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (tick) tick();
        if (done.load(std::memory_order_acquire)) loop.quit();
    });
    timer.start(40);
    // exec() returns at once when the application is already ending; keep
    // waiting for the worker all the same, it owns references to our frame.
    while (!done.load(std::memory_order_acquire)) {
        if (loop.exec() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    timer.stop();
    worker.join();
    if (tick) tick();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace arvelin::app
