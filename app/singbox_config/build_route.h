#pragma once

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/models/api_singbox_config_model.h"

// The "route" section: private networks and the proxy servers leave directly, then the
// profile's rule sets in the order block, proxy, direct; the rest follows the default action.
nlohmann::ordered_json buildRouteConfig(const ApiSingboxConfigModel& profile);

// The "rule_set" array: the inline "私有网络" and "direct-server" sets, then one remote set per
// block, direct and proxy entry (in that order).
nlohmann::ordered_json _buildRuleSetConfig(const ApiSingboxConfigModel& profile);
