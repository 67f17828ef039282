/*
 * Forks a child that serves one client at a time and talks to the parent over two pipes. The first
 * carries the bound port once, and the constructor blocks on it, so a valid object is already
 * listening when construction ends. The second collects the request bytes, which are read only
 * after the child has been killed. Asking for them therefore ends the listener.
 */
#pragma once

// A listener on 127.0.0.1 that belongs to another user (uid 65534), as any local account could
// open one on a free port: a child process that drops to that user before making its socket,
// answers each request with a control API's 200 and hands everything it read back to the test.
// Needs root (to change user); valid() tells whether it listens.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <string>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

class ForeignListener {
public:
    explicit ForeignListener(std::uint16_t port = 0) {
        int ready[2];
        int seen[2];
        if (::geteuid() != 0 || ::pipe(ready) != 0) return;
        if (::pipe(seen) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(seen[0]);
            // Never returns, so the child cannot run on into the rest of the test program.
            serve(port, ready[1], seen[1]);
        }
        ::close(ready[1]);
        ::close(seen[1]);
        seen_ = seen[0];
        std::uint16_t bound = 0;
        // A child that exits early closes the last write end, so this read returns 0 instead of
        // blocking and the port stays 0.
        if (child_ > 0 && ::read(ready[0], &bound, sizeof(bound)) == sizeof(bound)) port_ = bound;
        ::close(ready[0]);
    }
    ~ForeignListener() {
        stop();
        if (seen_ >= 0) ::close(seen_);
    }
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    bool valid() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }

    // Ends the listener and returns every byte it was sent.
    std::string received() {
        // The child's write end must be closed first, or the loop below would wait for more data
        // instead of reaching end of file. Reading drains the pipe, so a second call returns an
        // empty string.
        stop();
        std::string all;
        char buffer[4096];
        for (ssize_t n; seen_ >= 0 && (n = ::read(seen_, buffer, sizeof(buffer))) > 0;) all.append(buffer, n);
        return all;
    }

private:
    [[noreturn]] static void serve(std::uint16_t port, int ready, int seen) {
        // The group goes first, because after setuid the process may no longer change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(server, 8) != 0 ||
            ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::_exit(4);
        }
        // For port 0 the kernel picks a free port, which getsockname has put into the address.
        const std::uint16_t bound = ntohs(address.sin_port);
        if (::write(ready, &bound, sizeof(bound)) != sizeof(bound)) ::_exit(5);
        ::close(ready);
        static const char kAnswer[] =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 20\r\n"
            "Connection: close\r\n\r\n{\"version\":\"1.11.15\"}";
        for (;;) {
            const int client = ::accept(server, nullptr, nullptr);
            if (client < 0) continue;
            pollfd wait{client, POLLIN, 0};
            char buffer[4096];
            // A client that stays silent for two seconds is closed unanswered, so it cannot hold
            // up the next one.
            if (::poll(&wait, 1, 2000) > 0) {
                const ssize_t n = ::read(client, buffer, sizeof(buffer));
                // Passed on before the answer is sent: once a client has its answer, its request
                // is in the pipe and outlives the kill.
                if (n > 0 && ::write(seen, buffer, static_cast<size_t>(n)) != n) ::_exit(6);
                if (::write(client, kAnswer, sizeof(kAnswer) - 1) < 0) ::_exit(7);
            }
            ::close(client);
        }
    }

    void stop() {
        // Makes repeated calls harmless and keeps a failed fork's -1 from kill, where it would
        // address every process.
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        int status = 0;
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
    }

    pid_t child_ = -1;
    int seen_ = -1;
    std::uint16_t port_ = 0;
};
