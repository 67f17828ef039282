#pragma once

#include <chrono>
#include <cstdint>

#ifdef _WIN32
#include "host/platform/scoped_handle_win.h"
#else
#include "host/platform/scoped_fd.h"
#endif

namespace norvi::platform {

// The process at the far end of a connected local socket (a Unix socket's listener, a named
// pipe's server on Windows), held open so that its end can be awaited without its id being
// reused meanwhile. Empty when the platform cannot say who the peer is.
class LocalPeerProcess {
public:
    LocalPeerProcess() = default;
    // `descriptor` is the connected socket's descriptor (the pipe's HANDLE on Windows).
    static LocalPeerProcess Of(std::intptr_t descriptor);

    bool valid() const;
    std::uint32_t id() const { return id_; }

    // True once the process has ended; false when it still runs after `limit`, or when empty.
    bool WaitForExit(std::chrono::milliseconds limit) const;

private:
    std::uint32_t id_ = 0;
#ifdef _WIN32
    ScopedHandle process_;
#else
    ScopedFd process_;  // a pidfd: readable once the process has ended
#endif
};

}  // namespace norvi::platform
