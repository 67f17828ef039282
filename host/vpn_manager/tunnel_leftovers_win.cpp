#include "host/vpn_manager/tunnel_leftovers.h"

namespace norvi::vpn {

std::vector<RoutingEntry> FindTunnelLeftovers() {
    return {};
}

std::vector<RoutingEntry> RemoveTunnelLeftovers() {
    return {};
}

}  // namespace norvi::vpn
