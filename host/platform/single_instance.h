#pragma once

#include <cstdint>
#include <string>

#ifdef _WIN32
#include "host/platform/scoped_handle_win.h"
#else
#include "host/platform/scoped_fd.h"
#endif

namespace norvi::platform {

// Name of the lock that keeps the client to one instance per user session.
inline constexpr const char* kSingleInstanceName = "NorviAssistant_SingleInstance";

// Holds a named single-instance lock for as long as it lives (a named mutex on Windows, an
// flock'ed file in the per-user runtime directory elsewhere). Never blocks.
class SingleInstanceLock {
public:
    explicit SingleInstanceLock(const std::string& name = kSingleInstanceName);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // False when another holder of the same name exists. When the lock cannot be created at all
    // the answer is true: a broken lock must not keep the program from starting.
    bool IsFirstInstance() const { return first_; }

private:
#ifdef _WIN32
    ScopedHandle mutex_;  // the lock ends with the last handle to the named mutex
#else
    ScopedFd lock_file_;  // the lock ends with the descriptor, also when the process dies
#endif
    bool first_ = true;
};

// True when this is the first instance. The first successful check keeps its lock process-wide
// until ReleaseSingleInstance(); later checks in the same process answer false.
bool CheckSingleInstance();
void ReleaseSingleInstance();

// Where the first instance listens for a second one's request to come forward: a local socket
// path in the per-user runtime directory, or a pipe name that holds the user and session on
// Windows. Empty when no private place exists.
std::string SingleInstanceEndpoint(const std::string& name = kSingleInstanceName);

#ifndef _WIN32
// The per-user runtime directory: $XDG_RUNTIME_DIR when it is the user's own and private, else
// /tmp/norvi-<uid> (made 0700). Empty when no private place exists.
std::string UserRuntimeDirectory();
#endif

// Brings the first instance's main window forward: foreground, restored when minimised, one
// flash. A window hidden in the tray stays hidden. False when no such window exists (always
// false where the platform has no such window to find).
bool ActivateExistingWindow();

}  // namespace norvi::platform
