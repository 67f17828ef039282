#pragma once

#include "host/channel/messenger.h"

// The process-wide channel messenger between the application layer and the host side: created
// at first use on the main thread's poster and never released. The host side (window or
// norvictl) registers VpnManager on it; VpnProcessService calls through it.
class AppMessenger {
public:
    static norvi::channel::Messenger& instance();
};
