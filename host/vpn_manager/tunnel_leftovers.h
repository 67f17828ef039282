#pragma once

// What a sing-box TUN with auto_route leaves in the routing setup when it ends without its own
// clean-up (killed, crashed): on Linux the ip rules at sing-box's priorities and the routes of
// its table, IPv4 and IPv6; with strict_route some of those rules make traffic unreachable.
// Nothing on Windows, where the adapter and its routes go with the process. The calls run the
// system's `ip` program with fixed arguments and block until it ends (milliseconds).

#include <string>
#include <vector>

namespace norvi::vpn {

// sing-box 1.11's defaults for auto_route (iproute2_rule_index, iproute2_table_index): its rules
// take the priorities from the first to the first + 10, its routes the table.
inline constexpr int kSingBoxFirstRulePriority = 9000;
inline constexpr int kSingBoxLastRulePriority = 9010;
inline constexpr int kSingBoxRouteTable = 2022;

// One rule or route line as `ip` shows it, with its family ("IPv4" or "IPv6").
struct RoutingEntry {
    std::string family;
    std::string text;
};

// sing-box's routing present now.
struct TunnelRouting {
    std::vector<RoutingEntry> entries;      // its rules and routes; empty when none or unreadable
    std::vector<std::string> live_devices;  // devices of its routes that are up: a tunnel runs
};
TunnelRouting FindTunnelRouting();

// Removes the leftovers and returns what it removed.
std::vector<RoutingEntry> RemoveTunnelLeftovers();

}  // namespace norvi::vpn
