/*
 * Checks the route section of a sing-box configuration by comparing generated JSON with exact
 * expected text. The cases go either through buildRouteConfig, which gives the whole section, or
 * straight to _buildRuleSetConfig, which gives the list of set definitions. Both start from an
 * ApiSingboxConfigModel built in the test, so nothing is shared between cases. Two built-in sets,
 * one for private networks and one for the servers' own addresses, come first, so sets taken from
 * a profile start at index 2. ordered_json keeps keys in insertion order, so the text comparisons
 * fix key order as well as values.
 */
#include "app/singbox_config/build_route.h"

#include <gmock/gmock.h>

#include "tests/app/singbox_config/singbox_test_support.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/wait_task.h"

using nlohmann::ordered_json;
using singbox_test::ruleSet;

namespace {

const char* kPrivateSet =
    R"({"tag":"私有网络","type":"inline","rules":[{"ip_cidr":["0.0.0.0/8","10.0.0.0/8","100.64.0.0/10",)"
    R"("127.0.0.0/8","169.254.0.0/16","172.16.0.0/12","192.0.0.0/24","192.0.2.0/24","192.88.99.0/24",)"
    R"("192.168.0.0/16","198.18.0.0/15","198.51.100.0/24","203.0.113.0/24","224.0.0.0/3","fc00::/7",)"
    R"("fe80::/10","ff00::/8"]}]})";

TEST(BuildRouteConfig, EmptyProfile) {
    StdoutCapture log;
    const ordered_json route = buildRouteConfig(ApiSingboxConfigModel{});
    // The two counted rules are the DNS rule and the direct rule for the built-in sets; an empty
    // profile adds none of its own.
    EXPECT_THAT(log.text(), testing::HasSubstr("[buildRouteConfig] 路由配置生成完成，规则数量: 2"));
    // An indent of -1 gives compact output, and false for the ASCII flag keeps the Chinese tags as
    // UTF-8, so they can be compared with the literals here. The direct-server set is present even
    // with two empty lists, because the direct rule refers to it by tag.
    EXPECT_EQ(route.dump(-1, ' ', false),
              std::string(R"({"rule_set":[)") + kPrivateSet +
                  R"(,{"tag":"direct-server","type":"inline","rules":[{"ip_cidr":[],"domain":[]}]}],)"
                  R"("rules":[{"protocol":"dns","outbound":"dns-out"},)"
                  R"({"rule_set":["私有网络","direct-server"],"outbound":"直连"}],)"
                  R"("final":"直连","auto_detect_interface":true})");
}

struct DirectServerCase {
    const char* name;
    // An optional keeps a missing address (nullopt) apart from an empty one; both have to be
    // skipped.
    std::vector<std::optional<std::string>> addresses;
    const char* expectedRule;
};

class BuildRouteDirectServers : public testing::TestWithParam<DirectServerCase> {};

TEST_P(BuildRouteDirectServers, ListsEveryServerOnce) {
    std::vector<ServerModel> servers;
    for (const auto& address : GetParam().addresses) {
        servers.push_back(ServerModel{.address = address, .port = 443, .protocol = "shadowsocks"});
    }
    const ordered_json sets = _buildRuleSetConfig(ApiSingboxConfigModel{.servers = servers});
    // Stops here on a wrong size, since indexing past the end of the array below would be
    // undefined.
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[1]["rules"].dump(), GetParam().expectedRule);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, BuildRouteDirectServers,
    testing::Values(
        DirectServerCase{
            "LiteralsAndHost",
            {"1.2.3.4", "1.2.3.4", "2001:db8::1", "h.example.com", "2001:db8::1", "h.example.com"},
            R"([{"ip_cidr":["1.2.3.4/32","2001:db8::1/128"],"domain":["h.example.com"]}])"},
        // sing-box refuses an empty item, so a server without an address adds nothing.
        DirectServerCase{"AbsentAndEmptyAddressAddNothing",
                         {std::nullopt, "", "::ffff:10.0.0.1"},
                         R"([{"ip_cidr":["::ffff:10.0.0.1/128"],"domain":[]}])"},
        DirectServerCase{"NearLiteralsAreHostNames",
                         {"1.2.3", "01.2.3.4", "[2001:db8::1]"},
                         R"([{"ip_cidr":[],"domain":["1.2.3","01.2.3.4","[2001:db8::1]"]}])"}),
    [](const testing::TestParamInfo<DirectServerCase>& info) { return info.param.name; });

struct FormatCase {
    const char* name;
    std::optional<std::string> file;
    const char* expected;
};

class BuildRuleSetFormat : public testing::TestWithParam<FormatCase> {};

// The format depends on whether the file text contains ".srs" in lower case, not on the extension:
// get?name=cn.srs&v=2 is binary, cn.SRS is source. A missing file still gives a definition, with
// source as its format and a null url.
TEST_P(BuildRuleSetFormat, SrsAnywhereMeansBinary) {
    const ordered_json sets = _buildRuleSetConfig(
        ApiSingboxConfigModel{.rules = RulesModel{.direct = std::vector{ruleSet("r", GetParam().file)}}});
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[2].dump(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BuildRuleSetFormat,
    testing::Values(
        FormatCase{
            "SrsEnd", "https://r.example/cn.srs",
            R"({"tag":"r","type":"remote","format":"binary","url":"https://r.example/cn.srs","download_detour":"直连"})"},
        FormatCase{
            "SrsInQuery", "https://r.example/get?name=cn.srs&v=2",
            R"({"tag":"r","type":"remote","format":"binary","url":"https://r.example/get?name=cn.srs&v=2","download_detour":"直连"})"},
        FormatCase{
            "Json", "https://r.example/cn.json",
            R"({"tag":"r","type":"remote","format":"source","url":"https://r.example/cn.json","download_detour":"直连"})"},
        FormatCase{
            "UpperCaseSrsIsSource", "https://r.example/cn.SRS",
            R"({"tag":"r","type":"remote","format":"source","url":"https://r.example/cn.SRS","download_detour":"直连"})"},
        FormatCase{"NoFile", std::nullopt,
                   R"({"tag":"r","type":"remote","format":"source","url":null,"download_detour":"直连"})"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// Definitions and rules follow different orders, and this profile makes both visible. sing-box
// tries route rules from the top, so a change in rule order can change which outbound wins.
TEST(BuildRouteConfig, RemoteSetsInBlockDirectProxyOrderAndRulesInBlockProxyDirectOrder) {
    StdoutCapture log;
    const ordered_json route = buildRouteConfig(ApiSingboxConfigModel{
        .rules = RulesModel{.direct = std::vector{ruleSet("d1", "d1.srs"), ruleSet("d1", "d1b.srs")},
                            .proxy = std::vector{ruleSet("p1", "p1.json"), ruleSet(std::nullopt, "p2.json")},
                            .block = std::vector{ruleSet("b1", "b1.srs")},
                            .defaultAction = "proxy"}});
    // Five is the two fixed rules plus one for each of block, proxy and direct; entries of one
    // kind share a single rule.
    EXPECT_THAT(log.text(), testing::HasSubstr("规则数量: 5"));

    std::vector<ordered_json> tags;
    for (const auto& set : route["rule_set"]) {
        tags.push_back(set["tag"]);
    }
    // Two built-in sets and four named ones. The repeated tag d1 is kept both here and in its
    // rule, unlike repeated server addresses, and the proxy entry without a name is gone.
    EXPECT_THAT(tags, testing::ElementsAre("私有网络", "direct-server", "b1", "d1", "d1", "p1"));
    EXPECT_EQ(
        route["rules"].dump(),
        R"([{"protocol":"dns","outbound":"dns-out"},{"rule_set":["私有网络","direct-server"],"outbound":"直连"},)"
        R"({"rule_set":["b1"],"outbound":"封锁"},{"rule_set":["p1"],"outbound":"自动代理"},)"
        R"({"rule_set":["d1","d1"],"outbound":"直连"}])");
    EXPECT_EQ(route["final"], "自动代理");
}

// sing-box refuses a rule set without a tag: a null or empty name leaves the entry out.
TEST(BuildRouteConfig, NamelessEntriesGetNeitherDefinitionNorRule) {
    const ordered_json route = buildRouteConfig(ApiSingboxConfigModel{
        .rules = RulesModel{.direct = std::vector{ruleSet("", "d.srs")},
                            .block = std::vector{ruleSet(std::nullopt, "x.srs"), ruleSet("ads", "a.srs")}}});
    ASSERT_EQ(route["rule_set"].size(), 3u);
    EXPECT_EQ(route["rule_set"][2]["tag"], "ads");
    // The direct list holds just a nameless entry, so it yields no rule at all, not a rule with an
    // empty set list: two fixed rules plus the block rule make three.
    EXPECT_EQ(route["rules"].size(), 3u);
    EXPECT_EQ(route["rules"][2].dump(), R"({"rule_set":["ads"],"outbound":"封锁"})");
}

struct FinalCase {
    std::optional<std::string> defaultAction;
    const char* expected;
};

class BuildRouteFinal : public testing::TestWithParam<FinalCase> {};

// The comparison is exact. A missing action means direct, but a value that is present and not
// precisely "direct" or "proxy" ends in the block outbound, including the empty text and "Proxy"
// with a capital.
TEST_P(BuildRouteFinal, MapsTheDefaultActionExactly) {
    const ordered_json route = buildRouteConfig(
        ApiSingboxConfigModel{.rules = RulesModel{.defaultAction = GetParam().defaultAction}});
    EXPECT_EQ(route["final"], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(DefaultActions, BuildRouteFinal,
                         testing::Values(FinalCase{std::nullopt, "直连"}, FinalCase{"direct", "直连"},
                                         FinalCase{"proxy", "自动代理"}, FinalCase{"Proxy", "封锁"},
                                         FinalCase{"Direct", "封锁"}, FinalCase{"block", "封锁"},
                                         FinalCase{"", "封锁"}));

}  // namespace
