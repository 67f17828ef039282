#pragma once

// Waits that keep the event loop running. QTest::qWaitFor and qWait sleep between their passes;
// the web engine's browser side runs on this loop, so each of its many hops would wait out such
// a sleep and a page would take seconds to load.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

// Runs the loop until `done` holds (checked every few milliseconds) or `limitMs` has passed.
template <typename Predicate>
bool runUntil(Predicate done, int limitMs) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    bool ok = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        ok = done();
        if (ok || clock.elapsed() > limitMs) loop.quit();
    });
    poll.start(5);
    loop.exec();
    return ok;
}

// Runs the loop for `ms` milliseconds.
inline void runFor(int ms) {
    runUntil([] { return false; }, ms);
}
