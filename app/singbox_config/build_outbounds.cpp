/*
 * Turns the profile's servers into outbounds and gathers their tags for the url-test group. The
 * user id and flow are read once and shared by all of them, while address, port and keys come from
 * each server. A server takes one of two shapes: a qelpo transport when it has a non-empty psk,
 * otherwise TLS with reality. The three fixed outbounds come first and the group last.
 */
#include "app/singbox_config/build_outbounds.h"

#include <QString>

#include "app/logging/logger_service.h"
#include "app/singbox_config/singbox_tags.h"
#include "norvi_settings.h"

using nlohmann::ordered_json;

namespace {

std::string lowered(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text).toLower().toStdString() : std::string();
}

// Keeps the key in the document with a JSON null when the profile has no value.
ordered_json textOrNull(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json outboundFor(const ServerModel& server, const std::string& protocol, const std::string& uuid,
                         const std::string& flow) {
    const std::string addressText = server.address.value_or("null");
    const std::string portText = server.port ? std::to_string(*server.port) : "null";

    ordered_json outbound = ordered_json::object();
    outbound["type"] = protocol;
    // The group refers to the server by this tag: address a.example with port 443 gives
    // "proxy-vless-a.example-443". An absent part appears as the word null.
    outbound["tag"] = "proxy-" + protocol + "-" + addressText + "-" + portText;
    outbound["server"] = textOrNull(server.address);
    outbound["server_port"] = server.port ? ordered_json(*server.port) : ordered_json(nullptr);
    outbound["uuid"] = uuid;

    // The checks run left to right, so psk is only dereferenced once it is known to exist. An
    // absent config, an absent psk and an empty psk all select the reality branch.
    const bool providerTransport =
        server.qelpoConfig && server.qelpoConfig->psk && !server.qelpoConfig->psk->empty();
    if (providerTransport) {
        ordered_json transport = ordered_json::object();
        transport["type"] = "qelpo";
        transport["psk"] = *server.qelpoConfig->psk;
        const auto& compress = server.qelpoConfig->compress;
        if (compress && !compress->empty()) {
            transport["compress"] = *compress;
        }
        outbound["transport"] = transport;
        // Returning here leaves flow and tls out of the outbound; they belong to the other shape
        // only.
        return outbound;
    }

    ordered_json reality = ordered_json::object();
    reality["enabled"] = true;
    reality["public_key"] = textOrNull(server.publicKey);
    ordered_json tls = ordered_json::object();
    tls["enabled"] = true;
    tls["server_name"] = textOrNull(server.sni);
    tls["utls"] = ordered_json{{"enabled", true}, {"fingerprint", "chrome"}};
    tls["reality"] = reality;

    outbound["flow"] = flow;
    outbound["tls"] = tls;
    return outbound;
}

}  // namespace

nlohmann::ordered_json buildOutboundsConfig(const ApiSingboxConfigModel& profile) {
    const std::string uuid = profile.userId.value_or("");
    // Lower-cased like the protocol; an absent flow becomes an empty string, which the reality
    // shape still writes.
    const std::string flow = lowered(profile.userFlow);

    ordered_json outbounds = ordered_json::array();
    outbounds.push_back({{"type", "direct"}, {"tag", singbox_tags::kDirect}});
    outbounds.push_back({{"type", "block"}, {"tag", singbox_tags::kBlock}});
    outbounds.push_back({{"type", "dns"}, {"tag", singbox_tags::kDnsOut}});

    ordered_json members = ordered_json::array();
    if (profile.servers) {
        for (const ServerModel& server : *profile.servers) {
            const std::string protocol = lowered(server.protocol);
            if (protocol != "vless") {
                continue;
            }
            ordered_json outbound = outboundFor(server, protocol, uuid, flow);
            // The tag has to be copied before the next line moves the outbound away.
            members.push_back(outbound["tag"]);
            outbounds.push_back(std::move(outbound));
        }
    }

    ordered_json group = ordered_json::object();
    group["type"] = "urltest";
    group["tag"] = singbox_tags::kProxyGroup;
    // Stays empty when no server speaks VLESS. The group is still emitted then, and
    // buildSingboxJsonFile rejects the result through hasProxyMember.
    group["outbounds"] = members;
    group["url"] = norvi::settings::kUrlTestUrl;
    group["interval"] = "1m";
    group["tolerance"] = 50;
    group["idle_timeout"] = "10m";
    outbounds.push_back(std::move(group));

    // The total includes the fixed entries: two VLESS servers give 3 + 2 + 1 = 6.
    LoggerService::i(
        QStringLiteral("[buildOutboundsConfig] Outbound配置生成完成，总计: %1个出站").arg(outbounds.size()));
    return outbounds;
}
