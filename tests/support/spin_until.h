#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>

namespace norvi::test {

// Runs the event loop until `done` holds (true) or `limit` passes (false). It processes events
// in passes without a nested loop, so deferred deletions wait for the test's own loop; the web
// engine's tests need a nested loop instead (runUntil, tests/app/support/event_loop_wait.h).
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
