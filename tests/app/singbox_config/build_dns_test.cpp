/*
 * Checks the DNS and NTP sections of the generated sing-box configuration. Most DNS cases build a
 * small profile in memory, pass it to buildDnsConfig and compare JSON text or single fields. One
 * case instead goes through the stores and reads the written file back, so it also covers the path
 * from saved settings to disk. The expected rule order is fixed throughout: the resolver rule, the
 * direct host list, then the rule-set rules that have names to match.
 */
#include "app/singbox_config/build_dns.h"

#include <gmock/gmock.h>

#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/singbox_config_service.h"
#include "app/singbox_config/build_ntp.h"
#include "app/singbox_config/singbox.h"
#include "tests/app/singbox_config/singbox_test_support.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/store_test_environment.h"
#include "tests/support/wait_task.h"

using nlohmann::ordered_json;
using singbox_test::reality;
using singbox_test::ruleSet;

namespace {

TEST(BuildDnsConfig, EmptyProfileGivesFiveServersAndTwoRules) {
    // The capture has to exist before the build runs, because the server count is printed during
    // the call and read back from log.text() afterwards.
    StdoutCapture log;
    const ordered_json dns = buildDnsConfig(ApiSingboxConfigModel{});
    EXPECT_THAT(log.text(), testing::HasSubstr("[buildDnsConfig] DNS配置生成完成，服务器数量: 5"));

    EXPECT_EQ(
        dns.dump(-1, ' ', false),
        R"({"servers":[)"
        R"({"tag":"dns_proxy","address":"tcp://8.8.8.8","address_resolver":"dns_resolver","strategy":"ipv4_only","detour":"自动代理"},)"
        R"({"tag":"dns_direct","address":"https://dns.alidns.com/dns-query","address_resolver":"dns_resolver","strategy":"ipv4_only","detour":"直连"},)"
        R"({"tag":"dns_resolver","address":"local","strategy":"ipv4_only"},)"
        R"({"tag":"dns_success","address":"rcode://success"},)"
        R"({"tag":"dns_refused","address":"rcode://refused"}],)"
        R"("rules":[{"outbound":"any","server":"dns_resolver"},{"server":"dns_direct","domain":["dns.alidns.com"]}],)"
        R"("final":"dns_proxy","independent_cache":true,"strategy":"ipv4_only"})");
}

TEST(BuildDnsConfig, UsesOnlyTheFirstDnsEntry) {
    const ordered_json dns = buildDnsConfig(
        ApiSingboxConfigModel{.dns = std::vector<std::string>{"tls://1.1.1.1", "tcp://9.9.9.9"}});
    EXPECT_EQ(dns["servers"][0]["address"], "tls://1.1.1.1");
    // Searching the whole dump shows that the second entry is dropped everywhere, not merely
    // missing from the first server.
    EXPECT_EQ(dns.dump().find("9.9.9.9"), std::string::npos);
}

TEST(BuildDnsConfig, EmptyDnsListFallsBackToTheDefaultResolver) {
    // The list is present but has no elements, which is a different state from the absent list of
    // a default profile. A builder that only tested for presence would read a first element that
    // does not exist.
    const ordered_json dns = buildDnsConfig(ApiSingboxConfigModel{.dns = std::vector<std::string>{}});
    EXPECT_EQ(dns["servers"][0]["address"], "tcp://8.8.8.8");
}

// One input list and the domain list it must produce. The name becomes part of the test name, so
// it must be unique within the suite and hold only letters, digits and underscores.
struct DirectListCase {
    const char* name;
    std::vector<std::optional<std::string>> addresses;
    std::vector<std::string> expected;
};

class BuildDnsDirectList : public testing::TestWithParam<DirectListCase> {};

// Host names keep the order of the servers and follow the fixed dns.alidns.com entry. IP literals
// are left out, as are empty and absent addresses.
TEST_P(BuildDnsDirectList, ListsEachHostNameOnceAfterTheResolver) {
    std::vector<ServerModel> servers;
    for (const auto& address : GetParam().addresses) {
        // The protocol is one that the outbound builder skips, yet the host is still expected in
        // the direct list, so the list does not depend on a server being usable as an outbound.
        servers.push_back(ServerModel{.address = address, .port = 443, .protocol = "trojan"});
    }
    const ordered_json dns = buildDnsConfig(ApiSingboxConfigModel{.servers = servers});
    // The size check must stop the test on failure, since indexing a const JSON array past its end
    // is undefined.
    ASSERT_EQ(dns["rules"].size(), 2u);
    EXPECT_EQ(dns["rules"][1]["domain"], ordered_json(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Addresses, BuildDnsDirectList,
                         testing::Values(DirectListCase{"LiteralAndRepeatedHost",
                                                        {"1.2.3.4", "h.example.com", "h.example.com",
                                                         "2001:db8::1"},
                                                        {"dns.alidns.com", "h.example.com"}},
                                         DirectListCase{"EmptyAndAbsentSkipped",
                                                        {"", std::nullopt, "b.example"},
                                                        {"dns.alidns.com", "b.example"}},
                                         DirectListCase{"ResolverHostNotRepeated",
                                                        {"dns.alidns.com", "a.example"},
                                                        {"dns.alidns.com", "a.example"}},
                                         DirectListCase{"NearLiteralsAreHostNames",
                                                        {"1.2.3", "fe80::1%eth0"},
                                                        {"dns.alidns.com", "1.2.3", "fe80::1%eth0"}}),
                         [](const testing::TestParamInfo<DirectListCase>& info) { return info.param.name; });

// The lists are given as direct, proxy, block, but the rules come out as block, proxy, direct.
// Absent and empty names are both skipped, so the proxy rule keeps only gfw and the block rule
// vanishes.
TEST(BuildDnsConfig, RuleSetRulesFollowBlockProxyDirectAndSkipNamelessEntries) {
    const ordered_json dns = buildDnsConfig(ApiSingboxConfigModel{
        .rules = RulesModel{.direct = std::vector{ruleSet("cn", "x.srs"), ruleSet("cn", "y.srs")},
                            .proxy = std::vector{ruleSet(std::nullopt, "p.json"), ruleSet("gfw", "g.json")},
                            .block = std::vector{ruleSet(std::nullopt, "b.srs"), ruleSet("", "e.srs")}}});
    const ordered_json& rules = dns["rules"];
    ASSERT_EQ(rules.size(), 4u);  // no refusing rule: the block entries have no name
    EXPECT_EQ(rules[2].dump(),
              R"({"rule_set":["gfw"],"query_type":["A","AAAA","CNAME","HTTPS"],"server":"dns_proxy"})");
    // Repeated rule-set names are kept, unlike repeated host names in the direct list.
    EXPECT_EQ(rules[3].dump(),
              R"({"rule_set":["cn","cn"],"query_type":["A","AAAA","CNAME","HTTPS"],"server":"dns_direct"})");
}

TEST(BuildDnsConfig, BlockNamesGoToTheRefusingServer) {
    const ordered_json dns = buildDnsConfig(ApiSingboxConfigModel{
        .rules = RulesModel{.block = std::vector{ruleSet("ads", "a.srs"), ruleSet("trk", "t")}}});
    ASSERT_EQ(dns["rules"].size(), 3u);
    EXPECT_EQ(
        dns["rules"][2].dump(),
        R"({"rule_set":["ads","trk"],"query_type":["A","AAAA","CNAME","HTTPS"],"server":"dns_refused"})");
}

// The whole document from the stores with IPv6 switched on, as a connect writes it: the TUN
// section takes IPv6, the DNS section stays IPv4-only.
TEST(BuildDnsConfig, FullProfileStaysIpv4OnlyWithIpv6On) {
    StoreTestEnvironment env;
    waitTask(env.services().appConfig().init());
    // The switch must be stored before refreshConfigFile runs, because the file is generated from
    // the stored settings.
    waitTask(env.services().appConfig().setEnableIpv6(true));
    waitTask(env.services().apiSingbox().init());
    waitTask(env.services().apiSingbox().saveSingboxConfig(singbox_test::fullProfile()));
    QFile file(waitTask(env.services().singboxConfig().refreshConfigFile()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const ordered_json document = ordered_json::parse(file.readAll().toStdString());
    // Shows that the IPv6 switch really reached the document. Without it, the IPv4-only checks
    // below could pass simply because IPv6 was never on.
    EXPECT_THAT(document["inbounds"][0]["address"].dump(), testing::HasSubstr("fdfe:dcba:9876::1/126"));

    const ordered_json& dns = document["dns"];
    EXPECT_EQ(dns["strategy"], "ipv4_only");
    std::vector<std::string> resolvers;
    for (const auto& server : dns["servers"]) {
        // The two rcode servers carry no strategy key, so they are passed over rather than treated
        // as failures.
        if (server.contains("strategy")) {
            EXPECT_EQ(server["strategy"], "ipv4_only") << server["tag"];
            resolvers.push_back(server["tag"]);
        }
    }
    // Naming the collected servers keeps the loop from passing with nothing checked, and catches a
    // resolver that loses its strategy.
    EXPECT_THAT(resolvers, testing::ElementsAre("dns_proxy", "dns_direct", "dns_resolver"));
}

TEST(BuildNtpConfig, IsTheFixedSection) {
    const ordered_json ntp = waitTask(buildNtpConfig());
    EXPECT_EQ(
        ntp.dump(-1, ' ', false),
        R"({"enabled":true,"server":"ntp.aliyun.com","server_port":123,"interval":"30m","detour":"直连"})");
}

}  // namespace
