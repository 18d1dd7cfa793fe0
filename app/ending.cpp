/*
 * Turns a caught signal into a Qt signal: when the wake-up descriptor becomes readable, it is
 * drained and arrived() is emitted.
 */
#include "ending.h"

#include <QSocketNotifier>

namespace arvelin::app {

EndSignals::EndSignals(QObject* parent) : QObject(parent) {
    if (caught_.wakeFd() < 0) return;
    notifier_ = new QSocketNotifier(caught_.wakeFd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        caught_.drain();
        emit arrived(caught_.received());
    });
}

EndSignals::~EndSignals() = default;

}  // namespace arvelin::app
