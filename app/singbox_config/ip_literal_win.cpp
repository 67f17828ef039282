/*
 * Wraps Winsock's inet_pton: only a result of 1 means an address, while 0 and -1 both give false.
 */
#include <ws2tcpip.h>

#include "app/singbox_config/ip_literal.h"

bool parsesAsIpAddress(const std::string& text, IpLiteralKind family) {
    if (family == IpLiteralKind::None) return false;
    unsigned char buffer[16];
    return inet_pton(family == IpLiteralKind::V4 ? AF_INET : AF_INET6, text.c_str(), buffer) == 1;
}
