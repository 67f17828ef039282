/*
 * Assembles the DNS section as an ordered JSON object. Five servers are declared first and the
 * rules then refer to them by tag, so a tag must read the same in both places. The profile
 * supplies the proxied resolver, the host names to look up directly and the rule-set names. Rules
 * are tried from the top and the first match decides; a query that none of them takes goes to
 * dns_proxy.
 */
#include "app/singbox_config/build_dns.h"

#include <QUrl>
#include <unordered_set>

#include "app/logging/logger_service.h"
#include "app/singbox_config/ip_literal.h"
#include "app/singbox_config/rule_set_names.h"
#include "app/singbox_config/singbox_tags.h"
#include "norvi_settings.h"

using nlohmann::ordered_json;

namespace {

// A null argument leaves its key out instead of writing null, so dns_resolver gets neither
// address_resolver nor detour.
ordered_json server(const char* tag, const std::string& address, const char* resolver, const char* strategy,
                    const char* detour) {
    ordered_json object = ordered_json::object();
    object["tag"] = tag;
    object["address"] = address;
    if (resolver != nullptr) {
        object["address_resolver"] = resolver;
    }
    if (strategy != nullptr) {
        object["strategy"] = strategy;
    }
    if (detour != nullptr) {
        object["detour"] = detour;
    }
    return object;
}

// The resolver's own host first, then every server host name (any protocol) once.
ordered_json directDomains(const ApiSingboxConfigModel& profile) {
    std::vector<std::string> domains{QUrl(QString::fromUtf8(norvi::settings::kDohUrl)).host().toStdString()};
    std::unordered_set<std::string> seen(domains.begin(), domains.end());
    if (profile.servers) {
        for (const ServerModel& entry : *profile.servers) {
            const std::string address = entry.address.value_or("");
            if (address.empty() || ipLiteralKind(address) != IpLiteralKind::None) {
                continue;
            }
            // insert reports false for a repeat: two servers on a.example yield one entry. The
            // comparison is case-sensitive.
            if (seen.insert(address).second) {
                domains.push_back(address);
            }
        }
    }
    return domains;
}

void appendRuleSetRule(ordered_json& rules, const std::vector<std::string>& names, const char* server) {
    if (names.empty()) {
        return;
    }
    ordered_json rule = ordered_json::object();
    rule["rule_set"] = names;
    // Queries of other types, such as TXT, do not match and pass on to the later rules or to
    // final.
    rule["query_type"] = ordered_json::array({"A", "AAAA", "CNAME", "HTTPS"});
    rule["server"] = server;
    rules.push_back(std::move(rule));
}

}  // namespace

nlohmann::ordered_json buildDnsConfig(const ApiSingboxConfigModel& profile) {
    // Only the first entry of the profile's list is used; the fallback covers an absent or empty
    // list.
    const std::string proxyAddress =
        profile.dns && !profile.dns->empty() ? profile.dns->front() : std::string("tcp://8.8.8.8");

    ordered_json dns = ordered_json::object();
    dns["servers"] = ordered_json::array();
    dns["rules"] = ordered_json::array();
    dns["final"] = "dns_proxy";
    dns["independent_cache"] = true;
    dns["strategy"] = "ipv4_only";

    // Adding a key to dns could reallocate its storage and invalidate this reference. "rules"
    // already exists, so assigning to it below only replaces a value and the reference still
    // serves the log line.
    ordered_json& servers = dns["servers"];
    servers.push_back(
        server("dns_proxy", proxyAddress, "dns_resolver", "ipv4_only", singbox_tags::kProxyGroup));
    servers.push_back(
        server("dns_direct", norvi::settings::kDohUrl, "dns_resolver", "ipv4_only", singbox_tags::kDirect));
    servers.push_back(server("dns_resolver", "local", nullptr, "ipv4_only", nullptr));
    servers.push_back(server("dns_success", "rcode://success", nullptr, nullptr, nullptr));
    servers.push_back(server("dns_refused", "rcode://refused", nullptr, nullptr, nullptr));

    ordered_json rules = ordered_json::array();
    // Must come first: looking up a proxy server's name through dns_proxy would need the very
    // connection that the lookup is for.
    rules.push_back({{"outbound", "any"}, {"server", "dns_resolver"}});
    ordered_json directRule = ordered_json::object();
    directRule["server"] = "dns_direct";
    directRule["domain"] = directDomains(profile);
    rules.push_back(std::move(directRule));

    const RulesModel ruleSets = profile.rules.value_or(RulesModel{});
    // A name in both a block and a proxy set is refused, because the block rule is reached first.
    appendRuleSetRule(rules, ruleSetNames(ruleSets.block), "dns_refused");
    appendRuleSetRule(rules, ruleSetNames(ruleSets.proxy), "dns_proxy");
    appendRuleSetRule(rules, ruleSetNames(ruleSets.direct), "dns_direct");
    dns["rules"] = std::move(rules);

    LoggerService::i(QStringLiteral("[buildDnsConfig] DNS配置生成完成，服务器数量: %1").arg(servers.size()));
    return dns;
}
