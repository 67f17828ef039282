#pragma once

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/models/api_singbox_config_model.h"

// The "outbounds" array: "直连", "封锁", "dns-out", one VLESS outbound per server whose protocol
// is vless (any case), then the url-test group "自动代理" over those outbounds.
nlohmann::ordered_json buildOutboundsConfig(const ApiSingboxConfigModel& profile);
