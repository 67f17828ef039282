/*
 * Fills the NTP section from constants alone; the coroutine awaits nothing, and the direct detour
 * keeps time sync independent of the proxy.
 */
#include "app/singbox_config/build_ntp.h"

#include "app/singbox_config/singbox_tags.h"
#include "norvi_settings.h"

QCoro::Task<nlohmann::ordered_json> buildNtpConfig() {
    nlohmann::ordered_json ntp = nlohmann::ordered_json::object();
    ntp["enabled"] = true;
    ntp["server"] = norvi::settings::kNtpServer;
    ntp["server_port"] = 123;
    ntp["interval"] = "30m";
    ntp["detour"] = singbox_tags::kDirect;
    co_return ntp;
}
