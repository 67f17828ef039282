#pragma once

#include <string>

// Whether a server address is an IP literal, in the strict textual forms sing-box accepts in
// "ip_cidr" (dotted-quad IPv4 without leading zeros; IPv6 without zone index or brackets).
enum class IpLiteralKind { None, V4, V6 };

IpLiteralKind ipLiteralKind(const std::string& text);
