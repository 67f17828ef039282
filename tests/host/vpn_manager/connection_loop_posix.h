#pragma once

// Keeps opening TCP connections on a thread of its own, so sing-box has traffic to handle (and
// to log) while a test stops or kills it. Bounded in count and time; it stops by itself.
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "host/platform/scoped_fd.h"

namespace norvi::vpn::testing {

// Opens a TCP connection to `address`:`port` (IPv4 or IPv6 literal) without waiting for the
// handshake; `request` is sent once it is established (best effort). Invalid on failure.
inline platform::ScopedFd OpenConnection(const std::string& address, int port, const std::string& request) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v6;
    } else {
        return {};
    }
    platform::ScopedFd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return {};
    timeval timeout{0, 200 * 1000};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) return {};
    if (!request.empty()) {
        [[maybe_unused]] const ssize_t n = ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    }
    return fd;
}

class ConnectionLoop {
public:
    static constexpr int kMaxConnections = 20000;
    static constexpr std::chrono::seconds kMaxTime{120};
    static constexpr std::size_t kKeptOpen = 64;

    ConnectionLoop(std::string address, int port, std::string request = {})
        : address_(std::move(address)),
          port_(port),
          request_(std::move(request)),
          thread_([this] { Run(); }) {}
    ~ConnectionLoop() { Stop(); }
    ConnectionLoop(const ConnectionLoop&) = delete;
    ConnectionLoop& operator=(const ConnectionLoop&) = delete;

    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    int attempts() const { return attempts_.load(); }
    int opened() const { return opened_.load(); }

private:
    void Run() {
        const auto deadline = std::chrono::steady_clock::now() + kMaxTime;
        std::deque<platform::ScopedFd> open;
        while (!stop_.load() && attempts_.load() < kMaxConnections &&
               std::chrono::steady_clock::now() < deadline) {
            ++attempts_;
            platform::ScopedFd fd = OpenConnection(address_, port_, request_);
            if (fd.valid()) {
                ++opened_;
                open.push_back(std::move(fd));
                if (open.size() > kKeptOpen) open.pop_front();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    const std::string address_;
    const int port_;
    const std::string request_;
    std::atomic<bool> stop_{false};
    std::atomic<int> attempts_{0};
    std::atomic<int> opened_{0};
    std::thread thread_;
};

// A loopback TCP listener that accepts and holds connections: a destination for sing-box's
// direct outbound.
class HoldingListener {
public:
    HoldingListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_.get(), 1024) != 0 ||
            ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            fd_.reset();
            return;
        }
        port_ = ntohs(address.sin_port);
        // Accepting is left to the kernel's backlog plus this thread, which also ends the hold.
        thread_ = std::thread([this] {
            std::deque<platform::ScopedFd> held;
            while (!stop_.load()) {
                pollfd poll_fd{fd_.get(), POLLIN, 0};
                if (::poll(&poll_fd, 1, 50) <= 0) continue;
                platform::ScopedFd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (client.valid()) held.push_back(std::move(client));
                if (held.size() > 256) held.pop_front();
            }
        });
    }
    ~HoldingListener() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }

private:
    platform::ScopedFd fd_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace norvi::vpn::testing
