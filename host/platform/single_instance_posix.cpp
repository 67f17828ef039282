/*
 * Builds the lock file and the socket path in one private per-user directory, which is looked up
 * anew on each call. The lock is an flock on an open descriptor, not the file's existence, so a
 * file left behind blocks no later start.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>

#include <sys/file.h>
#include <sys/stat.h>

#include "host/platform/single_instance.h"

namespace norvi::platform {

namespace {

// lstat does not follow a symbolic link, so a link to a private folder is refused too. Any group
// or other right disqualifies: 0750 fails, 0700 passes.
bool IsPrivateDirectory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 0077) == 0;
}

// $XDG_RUNTIME_DIR, or /tmp/norvi-<uid>. A directory that someone else owns (or that others may
// write to) is not used: it could be swapped to break or steal the lock.
std::string RuntimeDirectory() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg == '/') {
        struct stat st {};
        if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) {
            if (IsPrivateDirectory(xdg)) return xdg;
            // The static's initialiser runs once, so the message appears at most once per process.
            static const bool reported = [xdg] {
                std::fprintf(stderr, "运行目录 %s 不属于当前用户或可被其他用户访问，不能使用\n", xdg);
                return true;
            }();
            static_cast<void>(reported);
        }
    }
    std::string dir = "/tmp/norvi-" + std::to_string(::getuid());
    // Anyone may have made this name in /tmp already, so an existing entry still has to pass the
    // check below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return IsPrivateDirectory(dir) ? dir : std::string();
}

}  // namespace

std::string UserRuntimeDirectory() {
    return RuntimeDirectory();
}

SingleInstanceLock::SingleInstanceLock(const std::string& name) {
    const std::string dir = RuntimeDirectory();
    // A slash would lead the path out of the directory. Returning here leaves first_ true.
    if (dir.empty() || name.empty() || name.find('/') != std::string::npos) return;
    const std::string path = dir + "/" + name + ".lock";
    // O_CLOEXEC keeps the descriptor from programs started later with exec, which could otherwise
    // hold the lock after this process ends.
    ScopedFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // Only EWOULDBLOCK proves another holder; other errors count as a lock that could not be
        // made.
        if (errno == EWOULDBLOCK) first_ = false;
        return;
    }
    lock_file_ = std::move(fd);
}

SingleInstanceLock::~SingleInstanceLock() = default;

std::string SingleInstanceEndpoint(const std::string& name) {
    const std::string dir = RuntimeDirectory();
    if (dir.empty() || name.empty() || name.find('/') != std::string::npos) return {};
    return dir + "/" + name + ".sock";
}

bool ActivateExistingWindow() {
    return false;
}

}  // namespace norvi::platform
