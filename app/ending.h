// The end on SIGTERM, SIGHUP and SIGINT for the windows: the signals are
// caught by workflow's EndSignals, whose wake-up the event loop hears here.
#pragma once

#include "workflow/ending.h"

#include <QObject>

class QSocketNotifier;

namespace arvelin::app {

using workflow::endProcess;
using workflow::EndWatch;

// Catches the signals from construction on and emits arrived() in the event
// loop; the window does the rest. The default handling is back once this is
// destroyed. On Windows the window program has no console, so nothing comes.
class EndSignals : public QObject {
    Q_OBJECT
public:
    explicit EndSignals(QObject* parent = nullptr);
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // The last signal that came; 0 before any.
    int received() const { return caught_.received(); }

signals:
    void arrived(int signal);

private:
    workflow::EndSignals caught_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace arvelin::app
