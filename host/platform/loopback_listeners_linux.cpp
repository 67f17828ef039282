#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "host/platform/loopback_listeners.h"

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

}  // namespace

LoopbackListeners ListenersOnLoopbackPort(std::uint16_t port) {
    LoopbackListeners found;
    bool foreign = false;
    Scan("/proc/net/tcp", port, found, foreign);
    Scan("/proc/net/tcp6", port, found, foreign);
    found.all_ours = found.any && !foreign;
    return found;
}

}  // namespace norvi::platform
