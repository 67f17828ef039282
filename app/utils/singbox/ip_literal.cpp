#include "app/utils/singbox/ip_literal.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

IpLiteralKind ipLiteralKind(const std::string& text) {
    // inet_pton rather than QHostAddress: Qt also takes "1.2.3" or "fe80::1%eth0", which would
    // become CIDR blocks that sing-box refuses.
    unsigned char buffer[16];
    if (inet_pton(AF_INET, text.c_str(), buffer) == 1) {
        return IpLiteralKind::V4;
    }
    if (inet_pton(AF_INET6, text.c_str(), buffer) == 1) {
        return IpLiteralKind::V6;
    }
    return IpLiteralKind::None;
}
