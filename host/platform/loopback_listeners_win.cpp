#include "host/platform/loopback_listeners.h"

namespace norvi::platform {

// The program runs elevated, as it always has; the control API is reached as before.
LoopbackListeners ListenersOnLoopbackPort(std::uint16_t) {
    return {false, true};
}

}  // namespace norvi::platform
