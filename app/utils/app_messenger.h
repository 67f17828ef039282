#pragma once

#include "host/channel/messenger.h"

// The program's channel messenger between the application layer and the host side, owned by
// AppServices and delivering on the main thread. The host side (window or norvictl) registers
// VpnManager on it; VpnProcessService calls through it.
class AppMessenger {
public:
    static norvi::channel::Messenger& instance();
};
