#include "window/test_hooks.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "window/main_window.h"
#include "window/widget_dump.h"

namespace {
// Measuring aid for the start-up benchmark: quit this many ms after the window first shows.
int quitAfterFirstFrameMs() {
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("NORVI_QUIT_AFTER_FIRST_FRAME_MS", &ok);
    return ok && ms >= 0 ? ms : -1;
}

// Connected to the window's first showing, which comes after its first frame has been flushed:
// prints the wall clock at that moment for the benchmark and quits `ms` later, where the
// benchmark's bare window does the same.
void reportFirstFrameAndQuit(int ms) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::printf("first_frame_ns=%lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(stdout);
    QTimer::singleShot(ms, qApp, [] { QCoreApplication::exit(0); });
}
}  // namespace

void TestHooks::install(MainWindow& window) {
    if (const int ms = quitAfterFirstFrameMs(); ms >= 0) {
        QObject::connect(&window, &MainWindow::shownFirstTime, qApp, [ms] { reportFirstFrameAndQuit(ms); });
    }
    WidgetDump::startFromEnvironment();
}
