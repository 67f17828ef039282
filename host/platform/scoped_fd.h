#pragma once

#include <unistd.h>
#include <utility>

namespace norvi::platform {

// Move-only owner of one POSIX file descriptor (-1 when empty); the counterpart of
// ScopedWinObject. Closing never blocks beyond what close(2) does.
class ScopedFd {
public:
    ScopedFd() = default;
    explicit ScopedFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
    ~ScopedFd() { reset(); }

    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    ScopedFd(ScopedFd&& other) noexcept : fd_(other.take()) {}
    ScopedFd& operator=(ScopedFd&& other) noexcept {
        if (this != &other) reset(other.take());
        return *this;
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Gives up ownership without closing.
    int take() { return std::exchange(fd_, -1); }

    // Closes the current descriptor (if any) and owns `fd` instead.
    void reset(int fd = -1) {
        const int old = std::exchange(fd_, fd < 0 ? -1 : fd);
        if (old >= 0) ::close(old);
    }

private:
    int fd_ = -1;
};

}  // namespace norvi::platform
