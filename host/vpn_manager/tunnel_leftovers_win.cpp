/*
 * Returns empty results from both calls, so callers need no platform check.
 */
#include "host/vpn_manager/tunnel_leftovers.h"

namespace norvi::vpn {

TunnelRouting FindTunnelRouting() {
    return {};
}

std::vector<RoutingEntry> RemoveTunnelLeftovers() {
    return {};
}

}  // namespace norvi::vpn
