#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>

namespace norvi::test {

// Runs the event loop until `done` holds (true) or `limit` passes (false).
template <typename Predicate>
bool spinUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace norvi::test
