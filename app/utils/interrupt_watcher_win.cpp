/*
 * Turns console control events into a queued interrupted() on the watcher in g_watcher, which is
 * set before the handler is registered and cleared after it is removed.
 */
#include <QMetaObject>
#include <QPointer>
#include <windows.h>

#include "app/utils/interrupt_watcher.h"

namespace {
QPointer<InterruptWatcher> g_watcher;

// Runs on a thread of the console; hands the request to the event loop.
BOOL WINAPI onConsoleEvent(DWORD type) {
    // FALSE passes other events, such as a logoff, to the next handler. TRUE below stops Ctrl-C
    // and Ctrl-Break from reaching the default handler, which would end the process.
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
    if (InterruptWatcher* watcher = g_watcher.data()) {
        QMetaObject::invokeMethod(watcher, &InterruptWatcher::interrupted, Qt::QueuedConnection);
    }
    return TRUE;
}
}  // namespace

struct InterruptWatcher::Private {};

InterruptWatcher::InterruptWatcher(QObject* parent) : QObject(parent), d_(std::make_unique<Private>()) {
    g_watcher = this;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

InterruptWatcher::~InterruptWatcher() {
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    g_watcher = nullptr;
}
