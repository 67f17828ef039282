/*
 * Passes on each signal the bridge receives as the watcher's own interrupted(), through one
 * connection made in the constructor.
 */
#include "app/utils/signal_bridge.h"
#include "host/window/interrupt_watcher.h"

struct InterruptWatcher::Private {
    SignalBridge bridge;
};

InterruptWatcher::InterruptWatcher(QObject* parent) : QObject(parent), d_(std::make_unique<Private>()) {
    connect(&d_->bridge, &SignalBridge::received, this, &InterruptWatcher::interrupted);
}

InterruptWatcher::~InterruptWatcher() = default;
