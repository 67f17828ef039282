#pragma once

#include <cstdint>

namespace norvi::platform {

// Who listens on a TCP port that a connection to 127.0.0.1 may reach (sockets bound to
// 127.0.0.1, 0.0.0.0, :: or ::ffff:127.0.0.1 in this network namespace), asked of the kernel's
// socket diagnostics on Linux (/proc/net/tcp and /proc/net/tcp6 where those cannot answer).
// Any user may bind a free loopback port, so a secret is sent there only when every such
// listener is the current user's. Windows keeps the elevated program's behaviour: nothing is
// found and the port counts as the user's. Never blocks beyond a netlink round trip.
struct LoopbackListeners {
    bool any = false;       // something listens there
    bool all_ours = false;  // something listens there, and all of it belongs to the current user
};

LoopbackListeners ListenersOnLoopbackPort(std::uint16_t port);

}  // namespace norvi::platform
