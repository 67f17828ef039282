/*
 * Identifies the process at the other end of a Unix socket and waits for its end. Of takes the
 * process id from the socket's peer credentials and opens a pidfd for it, which WaitForExit then
 * polls.
 */
#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/syscall.h>

#include "host/platform/local_peer_process.h"

namespace norvi::platform {

LocalPeerProcess LocalPeerProcess::Of(std::intptr_t descriptor) {
    LocalPeerProcess peer;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        credentials.pid <= 0) {
        return peer;
    }
    // Without a pidfd (kernels before 5.3) the peer stays unknown and callers fall back.
    peer.process_.reset(static_cast<int>(::syscall(SYS_pidfd_open, credentials.pid, 0)));
    // The id is set only along with an open pidfd, so an empty peer keeps id 0.
    if (peer.process_) peer.id_ = static_cast<std::uint32_t>(credentials.pid);
    return peer;
}

bool LocalPeerProcess::valid() const {
    return process_.valid();
}

bool LocalPeerProcess::WaitForExit(std::chrono::milliseconds limit) const {
    if (!process_) return false;
    pollfd entry{process_.get(), POLLIN, 0};
    // A fixed deadline keeps repeated signals from stretching the wait, as each retry polls only
    // for the time left.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Clamped at zero because a negative timeout would make poll wait without limit.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

}  // namespace norvi::platform
