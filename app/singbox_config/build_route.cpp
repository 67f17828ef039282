/*
 * Builds the route section in two linked halves: the definitions of the rule sets, and the rules
 * that refer to them by tag. Both halves read the same profile lists and skip the same nameless
 * entries, so a rule does not name a set that was left undefined. sing-box takes the first
 * matching rule, which makes the order of the rules part of the behaviour. Traffic that matches
 * none goes to the outbound chosen by the default action.
 */
#include "app/singbox_config/build_route.h"

#include <QString>
#include <unordered_set>

#include "app/logging/logger_service.h"
#include "app/singbox_config/ip_literal.h"
#include "app/singbox_config/rule_set_names.h"
#include "app/singbox_config/singbox_tags.h"

using nlohmann::ordered_json;

namespace {

// Appends `value` unless it was appended before; `seen` makes that linear for long lists.
void addOnce(ordered_json& array, std::unordered_set<std::string>& seen, const std::string& value) {
    if (seen.insert(value).second) {
        array.push_back(value);
    }
}

// An inline set carries its networks in the document itself, so it works before anything has been
// downloaded.
ordered_json privateNetworks() {
    ordered_json rule = ordered_json::object();
    rule["ip_cidr"] = ordered_json::array(
        {"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
         "192.0.0.0/24", "192.0.2.0/24", "192.88.99.0/24", "192.168.0.0/16", "198.18.0.0/15",
         "198.51.100.0/24", "203.0.113.0/24", "224.0.0.0/3", "fc00::/7", "fe80::/10", "ff00::/8"});
    ordered_json set = ordered_json::object();
    set["tag"] = singbox_tags::kPrivateNetworks;
    set["type"] = "inline";
    set["rules"] = ordered_json::array({rule});
    return set;
}

// Every stored server, of any protocol, so that the tunnel never carries its own transport.
ordered_json directServers(const ApiSingboxConfigModel& profile) {
    ordered_json cidrs = ordered_json::array();
    ordered_json domains = ordered_json::array();
    std::unordered_set<std::string> seenCidrs;
    std::unordered_set<std::string> seenDomains;
    if (profile.servers) {
        for (const ServerModel& server : *profile.servers) {
            // An absent address becomes an empty string, which is no IP literal and so ends up in
            // the None case, where it is dropped.
            const std::string address = server.address.value_or("");
            switch (ipLiteralKind(address)) {
                case IpLiteralKind::V4: addOnce(cidrs, seenCidrs, address + "/32"); break;
                case IpLiteralKind::V6: addOnce(cidrs, seenCidrs, address + "/128"); break;
                case IpLiteralKind::None:
                    // sing-box refuses an empty item; a server without an address has nothing to route.
                    if (!address.empty()) addOnce(domains, seenDomains, address);
                    break;
            }
        }
    }
    ordered_json rule = ordered_json::object();
    rule["ip_cidr"] = std::move(cidrs);
    rule["domain"] = std::move(domains);
    ordered_json set = ordered_json::object();
    set["tag"] = singbox_tags::kDirectServers;
    set["type"] = "inline";
    set["rules"] = ordered_json::array({rule});
    return set;
}

void appendRemoteSets(ordered_json& sets, const std::optional<std::vector<RuleModel>>& entries) {
    if (!entries) {
        return;
    }
    for (const RuleModel& entry : *entries) {
        // Without a tag sing-box refuses the whole document; no rule could refer to it anyway.
        if (!entry.name || entry.name->empty()) continue;
        ordered_json set = ordered_json::object();
        set["tag"] = *entry.name;
        set["type"] = "remote";
        // The search finds ".srs" anywhere in the text, so "ads.srs?v=2" counts as binary too. It
        // is case-sensitive, and an entry without a file is marked source.
        set["format"] = entry.file && entry.file->find(".srs") != std::string::npos ? "binary" : "source";
        set["url"] = entry.file ? ordered_json(*entry.file) : ordered_json(nullptr);
        // Fetching directly means the lists can load before any proxy server is reachable.
        set["download_detour"] = singbox_tags::kDirect;
        sets.push_back(std::move(set));
    }
}

void appendRouteRule(ordered_json& rules, const std::vector<std::string>& names, const char* outbound) {
    // An absent or empty list adds no rule at all, rather than one with an empty rule_set.
    if (names.empty()) {
        return;
    }
    ordered_json rule = ordered_json::object();
    rule["rule_set"] = names;
    rule["outbound"] = outbound;
    rules.push_back(std::move(rule));
}

// An absent action means direct, but an unknown one means block. The comparison is exact, so
// "Proxy" with a capital also blocks.
const char* finalOutbound(const std::optional<std::string>& defaultAction) {
    const std::string action = defaultAction.value_or("direct");
    if (action == "direct") {
        return singbox_tags::kDirect;
    }
    if (action == "proxy") {
        return singbox_tags::kProxyGroup;
    }
    return singbox_tags::kBlock;
}

}  // namespace

// Adding a list here requires a matching rule in buildRouteConfig, and the reverse: sing-box
// refuses a rule whose set is not defined. The order of the sets has no effect on matching.
nlohmann::ordered_json _buildRuleSetConfig(const ApiSingboxConfigModel& profile) {
    const RulesModel rules = profile.rules.value_or(RulesModel{});
    ordered_json sets = ordered_json::array();
    sets.push_back(privateNetworks());
    sets.push_back(directServers(profile));
    appendRemoteSets(sets, rules.block);
    appendRemoteSets(sets, rules.direct);
    appendRemoteSets(sets, rules.proxy);
    return sets;
}

nlohmann::ordered_json buildRouteConfig(const ApiSingboxConfigModel& profile) {
    const RulesModel ruleSets = profile.rules.value_or(RulesModel{});

    ordered_json rules = ordered_json::array();
    rules.push_back({{"protocol", "dns"}, {"outbound", singbox_tags::kDnsOut}});
    // Standing ahead of the profile's sets, this keeps a proxy server reachable even if a block or
    // proxy set also covers its address.
    rules.push_back(
        {{"rule_set", ordered_json::array({singbox_tags::kPrivateNetworks, singbox_tags::kDirectServers})},
         {"outbound", singbox_tags::kDirect}});
    // For a destination in several lists block wins over proxy, and proxy over direct.
    appendRouteRule(rules, ruleSetNames(ruleSets.block), singbox_tags::kBlock);
    appendRouteRule(rules, ruleSetNames(ruleSets.proxy), singbox_tags::kProxyGroup);
    appendRouteRule(rules, ruleSetNames(ruleSets.direct), singbox_tags::kDirect);

    ordered_json route = ordered_json::object();
    route["rule_set"] = _buildRuleSetConfig(profile);
    // Copied rather than moved, because the log line below still reads the size of rules.
    route["rules"] = rules;
    route["final"] = finalOutbound(ruleSets.defaultAction);
    // Binds outgoing connections to the real network interface, so that they do not loop back into
    // the TUN device.
    route["auto_detect_interface"] = true;

    // Counts the two fixed rules plus one for each non-empty list, so between 2 and 5.
    LoggerService::i(QStringLiteral("[buildRouteConfig] 路由配置生成完成，规则数量: %1").arg(rules.size()));
    return route;
}
