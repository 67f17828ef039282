#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "host/platform/loopback_listeners.h"
#include "host/platform/scoped_fd.h"

namespace norvi::platform {
namespace {

constexpr const char* kListenState = "0A";

// The kernel prints an address as the 32-bit words of its in-memory bytes, each in host order:
// 127.0.0.1 is "0100007F" on a little-endian machine.
std::string Word(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    const unsigned char bytes[4] = {a, b, c, d};
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof(word));
    char text[9];
    std::snprintf(text, sizeof(text), "%08X", word);
    return text;
}

bool ReachableFromLoopback(const std::string& address) {
    static const std::string kLoopback = Word(127, 0, 0, 1);
    static const std::string kMappedLoopback = std::string(16, '0') + Word(0, 0, 0xFF, 0xFF) + kLoopback;
    if (address.size() == 8) return address == kLoopback || address == "00000000";
    // :: (dual stack) or ::ffff:127.0.0.1.
    return address == std::string(32, '0') || address == kMappedLoopback;
}

// The same test on the address as the kernel's socket diagnostics give it (network order).
bool ReachableFromLoopback(int family, const __be32 (&address)[4]) {
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    if (family == AF_INET) return address[0] == loopback || address[0] == 0;
    const bool mapped = address[0] == 0 && address[1] == 0 && address[2] == htonl(0xFFFF);
    return (address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] == 0) ||
           (mapped && address[3] == loopback);
}

void Scan(const char* table, std::uint16_t port, LoopbackListeners& found, bool& foreign) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // the header
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
        if (state != kListenState) continue;
        const std::size_t colon = local.find(':');
        if (colon == std::string::npos) continue;
        if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
        if (!ReachableFromLoopback(local.substr(0, colon))) continue;
        found.any = true;
        if (std::strtoul(uid.c_str(), nullptr, 10) != ::geteuid()) foreign = true;
    }
}

// Asks the kernel's socket diagnostics (netlink) for the TCP listeners of one family. Only the
// listening table is walked: reading /proc/net/tcp walks every connection slot of the machine,
// which costs milliseconds of kernel time on each call, and the traffic panel asks every two
// seconds. False when the kernel cannot answer (no diagnostics module); nothing is then counted.
bool Diagnose(int family, std::uint16_t port, LoopbackListeners& found, bool& foreign) {
    ScopedFd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!socket) return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof(kernel)) < 0)
        return false;

    LoopbackListeners seen;
    bool seenForeign = false;
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof(sender);
        ssize_t length = ::recvfrom(socket.get(), buffer, sizeof(buffer), 0,
                                    reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) return false;
        // Only the kernel's answer counts; a process with the right to send here could forge one.
        if (senderLength != sizeof(sender) || sender.nl_pid != 0) continue;
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                found.any = found.any || seen.any;
                foreign = foreign || seenForeign;
                return true;
            }
            if (header->nlmsg_type == NLMSG_ERROR) return false;
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* socketInfo = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            if (ntohs(socketInfo->id.idiag_sport) != port) continue;
            if (!ReachableFromLoopback(family, socketInfo->id.idiag_src)) continue;
            seen.any = true;
            if (socketInfo->idiag_uid != ::geteuid()) seenForeign = true;
        }
    }
}

}  // namespace

LoopbackListeners ListenersOnLoopbackPort(std::uint16_t port) {
    LoopbackListeners found;
    bool foreign = false;
    if (!Diagnose(AF_INET, port, found, foreign)) Scan("/proc/net/tcp", port, found, foreign);
    if (!Diagnose(AF_INET6, port, found, foreign)) Scan("/proc/net/tcp6", port, found, foreign);
    found.all_ours = found.any && !foreign;
    return found;
}

}  // namespace norvi::platform
