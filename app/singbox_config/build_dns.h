#pragma once

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/models/api_singbox_config_model.h"

// The "dns" section: answers through the proxy group by default, the resolver's own host and
// the servers' host names directly, names of the block rule sets refused; IPv4 answers only.
nlohmann::ordered_json buildDnsConfig(const ApiSingboxConfigModel& profile);
