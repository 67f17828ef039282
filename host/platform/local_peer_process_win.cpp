/*
 * Identifies the server process of a connected named pipe and keeps a handle to it, which
 * WaitForExit waits on.
 */
#include <windows.h>

#include "host/platform/local_peer_process.h"

namespace norvi::platform {

LocalPeerProcess LocalPeerProcess::Of(std::intptr_t descriptor) {
    LocalPeerProcess peer;
    ULONG id = 0;
    if (!::GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(descriptor), &id) || id == 0) return peer;
    // SYNCHRONIZE is the one right that waiting needs; if the open fails, the peer stays empty
    // with id 0.
    peer.process_.reset(::OpenProcess(SYNCHRONIZE, FALSE, id));
    if (peer.process_) peer.id_ = id;
    return peer;
}

bool LocalPeerProcess::valid() const {
    return process_.valid();
}

bool LocalPeerProcess::WaitForExit(std::chrono::milliseconds limit) const {
    if (!process_) return false;
    return ::WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

}  // namespace norvi::platform
