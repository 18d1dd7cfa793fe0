#include "busy.h"

#include "base/background.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <thread>

namespace arvelin::app {

void runBusy(const std::function<void()>& work, const std::function<void()>& tick) {
    base::BackgroundTask task(work);
    QEventLoop loop;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (tick) tick();
        if (task.done()) loop.quit();
    });
    timer.start(40);
    // exec() returns at once when the application is already ending; keep
    // waiting for the worker all the same, it owns references to our frame.
    while (!task.done()) {
        if (loop.exec() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    timer.stop();
    // Ended: join() only collects what the work threw.
    try {
        task.join();
    } catch (...) {
        if (tick) tick();
        throw;
    }
    if (tick) tick();
}

}  // namespace arvelin::app
