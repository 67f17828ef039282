#include "host/platform/loopback_listeners.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "host/platform/scoped_fd.h"

namespace {

using norvi::platform::ListenersOnLoopbackPort;
using norvi::platform::ScopedFd;

// Serves as both user and group id of the child that opens a foreign socket.
constexpr uid_t kOtherUser = 65534;

struct Socket {
    const char* address;  // IPv4 or IPv6 literal
    bool listening = true;
    bool foreign = false;  // opened by another user (needs root)
    bool v6only = false;
};

// A TCP socket bound to `address`:`port`, listening when asked; invalid on failure.
ScopedFd Bind(const Socket& spec, std::uint16_t port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, spec.address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(*v4);
    } else if (::inet_pton(AF_INET6, spec.address, &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(*v6);
    } else {
        return {};
    }
    ScopedFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Set explicitly in both directions, so that the system default does not decide whether "::"
    // also accepts IPv4 connections.
    const int v6only = spec.v6only ? 1 : 0;
    if (!fd ||
        (family == AF_INET6 &&
         ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only)) != 0) ||
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        (spec.listening && ::listen(fd.get(), 1) != 0))
        return {};
    return fd;
}

// A socket of another user: a child drops to that user, opens it and holds it until the pipe
// it waits on is closed.
class ForeignSocket {
public:
    ForeignSocket(const Socket& spec, std::uint16_t port) {
        // `ready` carries one byte from the child saying whether its socket is open. Nothing is
        // ever written to `hold`; its closing is the signal for the child to end.
        int ready[2];
        int hold[2];
        if (::pipe(ready) != 0) return;
        if (::pipe(hold) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        // The child must close its own copy of the write end of `hold`, or its read on that pipe
        // would never see the end of the stream.
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            char ok = 0;
            ScopedFd fd;
            // The group ids go first, because a process that has given up root may no longer
            // change them.
            if (::setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
                ::setresuid(kOtherUser, kOtherUser, kOtherUser) == 0) {
                fd = Bind(spec, port);
                ok = fd ? 1 : 0;
            }
            (void)!::write(ready[1], &ok, 1);
            // Blocks with the socket open until the parent closes `hold`. The child then leaves
            // through _exit, so it runs none of the exit handlers and flushes none of the output
            // buffers copied from the test program.
            char byte;
            (void)!::read(hold[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_.reset(hold[1]);
        char ok = 0;
        // Waits until the child has tried to bind, so the socket exists once the constructor
        // returns. If the child dies early the read returns 0 and the object stays invalid.
        valid_ = child_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    ~ForeignSocket() {
        // Has to come before waitpid: the child ends only when this pipe closes, so the other
        // order would wait forever.
        hold_.reset();
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
    }
    ForeignSocket(const ForeignSocket&) = delete;
    ForeignSocket& operator=(const ForeignSocket&) = delete;
    bool valid() const { return valid_; }

private:
    pid_t child_ = -1;
    ScopedFd hold_;
    bool valid_ = false;
};

// Binds to port 0 so that the kernel picks a free port, and reads the choice back. The probe never
// listens and is gone on return, leaving the port open for the test's sockets. Returns 0 on
// failure.
std::uint16_t FreePort() {
    ScopedFd probe = Bind({"127.0.0.1", false}, 0);
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    if (!probe || ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    return ntohs(bound.sin_port);
}

// What the query should report for a set of sockets. With no reachable listener both flags are
// false, so `allOurs` is not true for an empty set.
struct Case {
    const char* name;
    std::vector<Socket> sockets;
    bool any;
    bool allOurs;
};

class LoopbackListenersTest : public ::testing::TestWithParam<Case> {};

TEST_P(LoopbackListenersTest, FindsWhoListensWhereLoopbackReaches) {
    const Case& c = GetParam();
    bool needsRoot = false;
    for (const Socket& s : c.sockets) needsRoot = needsRoot || s.foreign;
    if (needsRoot && ::geteuid() != 0) GTEST_SKIP() << "a socket of another user needs root";

    const std::uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    std::vector<ScopedFd> own;
    // Held by pointer because a ForeignSocket can be neither copied nor moved.
    std::vector<std::unique_ptr<ForeignSocket>> foreign;
    for (const Socket& s : c.sockets) {
        if (s.foreign) {
            foreign.push_back(std::make_unique<ForeignSocket>(s, port));
            ASSERT_TRUE(foreign.back()->valid()) << s.address << ":" << port;
        } else {
            own.push_back(Bind(s, port));
            ASSERT_TRUE(own.back().valid()) << s.address << ":" << port;
        }
    }

    const auto found = ListenersOnLoopbackPort(port);
    EXPECT_EQ(found.any, c.any);
    EXPECT_EQ(found.all_ours, c.allOurs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopbackListenersTest,
    ::testing::Values(Case{"Nothing", {}, false, false}, Case{"OwnOnLoopback", {{"127.0.0.1"}}, true, true},
                      Case{"OwnOnAnyV4", {{"0.0.0.0"}}, true, true},
                      Case{"OwnOnAnyDualStack", {{"::"}}, true, true},
                      Case{"OwnOnMappedLoopback", {{"::ffff:127.0.0.1"}}, true, true},
                      Case{"OwnOnV6LoopbackIsUnreachable", {{"::1"}}, false, false},
                      Case{"OwnOnOtherLoopbackAddress", {{"127.0.0.2"}}, false, false},
                      Case{"OwnBoundNotListening", {{"127.0.0.1", false}}, false, false},
                      Case{"ForeignOnLoopback", {{"127.0.0.1", true, true}}, true, false},
                      Case{"OwnAndForeignOnAnyV6", {{"127.0.0.1"}, {"::", true, true, true}}, true, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
