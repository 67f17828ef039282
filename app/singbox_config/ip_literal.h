#pragma once

#include <string>

// Whether a server address is an IP literal, in the strict textual forms sing-box accepts in
// "ip_cidr" (dotted-quad IPv4 without leading zeros; IPv6 without zone index or brackets).
enum class IpLiteralKind { None, V4, V6 };

IpLiteralKind ipLiteralKind(const std::string& text);

// Whether the OS's strict parser (inet_pton) reads `text` as an address of `family` (V4 or V6;
// None is never parsed). ip_literal_win.cpp, ip_literal_posix.cpp.
bool parsesAsIpAddress(const std::string& text, IpLiteralKind family);
