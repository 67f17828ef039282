#pragma once

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// The "inbounds" array: one TUN inbound that captures all IPv4 traffic (and IPv6 traffic when
// `enableIpv6`) except loopback, private, link-local and multicast blocks.
nlohmann::ordered_json buildInboundsConfig(bool enableIpv6);
