#pragma once

#include "app/models/api_singbox_config_model.h"

// The one place where the generator reads the stores. Every call reads them afresh.

// The parts of the stored proxy profile that the document uses: dns, userId, userFlow, rules
// and servers (absent stored values come back as the stores' defaults).
ApiSingboxConfigModel storedProfile();

// The user's choice to route IPv6 through the tunnel.
bool storedEnableIpv6();
