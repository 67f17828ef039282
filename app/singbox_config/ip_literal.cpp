#include "app/singbox_config/ip_literal.h"

IpLiteralKind ipLiteralKind(const std::string& text) {
    // inet_pton rather than QHostAddress: Qt also takes "1.2.3" or "fe80::1%eth0", which would
    // become CIDR blocks that sing-box refuses.
    if (parsesAsIpAddress(text, IpLiteralKind::V4)) return IpLiteralKind::V4;
    if (parsesAsIpAddress(text, IpLiteralKind::V6)) return IpLiteralKind::V6;
    return IpLiteralKind::None;
}
