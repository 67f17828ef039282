/*
 * Describes the single TUN inbound: general settings first, then the platform's values written
 * over them, then the routes to capture. The IPv6 flag steers both the interface address and the
 * captured routes, so the two stay in step. Apart from that flag everything is constant.
 */
#include "app/singbox_config/build_inbounds.h"

#include <QStringList>

#include "app/logging/logger_service.h"

using nlohmann::ordered_json;

nlohmann::ordered_json buildInboundsConfig(bool enableIpv6) {
    ordered_json address = ordered_json::array({"172.18.0.1/24"});
    if (enableIpv6) {
        address.push_back("fdfe:dcba:9876::1/126");
        LoggerService::i("[buildInboundsConfig] 启用IPv6地址配置");
    } else {
        LoggerService::i("[buildInboundsConfig] 跳过IPv6地址");
    }

    ordered_json tun = ordered_json::object();
    tun["type"] = "tun";
    tun["tag"] = "tun-in";
    tun["sniff"] = true;
    tun["sniff_override_destination"] = false;
    tun["mtu"] = 1500;
    tun["endpoint_independent_nat"] = true;
    tun["udp_timeout"] = "5m";
    tun["address"] = address;
    tun["auto_route"] = true;
    tun["strict_route"] = true;
    tun["route_exclude_address"] =
        ordered_json::array({"127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16",
                             "224.0.0.0/3", "17.0.0.0/8"});

    // The platform settings overwrite keys in place, so "mtu" and "strict_route" keep their
    // positions; "stack" and "route_address" are new and come last.
    LoggerService::i("[buildInboundsConfig] Windows平台：WinTUN驱动TUN配置");
    tun["mtu"] = 1500;
    tun["stack"] = "mixed";
    // The value that reaches the document is false.
    tun["strict_route"] = false;

    ordered_json routeAddress = ordered_json::array({"0.0.0.0/1", "128.0.0.0/1"});
    if (enableIpv6) {
        routeAddress.push_back("::/1");
        routeAddress.push_back("8000::/1");
        LoggerService::i("[buildInboundsConfig] Windows: 启用IPv6路由配置");
    } else {
        LoggerService::i("[buildInboundsConfig] Windows: 跳过IPv6路由配置");
    }
    tun["route_address"] = routeAddress;

    LoggerService::i("[buildInboundsConfig] Windows WinTUN TUN配置完成");
    QStringList keys;
    for (const auto& item : tun.items()) {
        keys << QString::fromStdString(item.key());
    }
    LoggerService::i("[buildInboundsConfig] TUN配置已生成: [" + keys.join(", ") + "]");
    return ordered_json::array({tun});
}
