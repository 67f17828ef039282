/*
 * Checks how a profile's servers become sing-box outbounds. The result has a fixed shape: three
 * built-in outbounds, then one entry per accepted server, then the urltest group that lists the
 * tags of those entries. The tests therefore read the first server at index 3 and the group at the
 * back, and they check the two together, since a group tag without a matching outbound would be a
 * dangling reference.
 */
#include "app/singbox_config/build_outbounds.h"

#include <gmock/gmock.h>

#include "tests/app/singbox_config/singbox_test_support.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/wait_task.h"

using nlohmann::ordered_json;
using singbox_test::kPublicKey;
using singbox_test::kUserId;
using singbox_test::reality;

namespace {

// Walks the members in insertion order, which ordered_json preserves, so the result can be
// compared as a sequence and not just as a set.
std::vector<std::string> keysOf(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

// Expects every element to have a string tag; a missing or non-string tag ends the test with a
// failure instead of being skipped.
std::vector<std::string> tagsOf(const ordered_json& outbounds) {
    std::vector<std::string> tags;
    for (const auto& outbound : outbounds) {
        tags.push_back(outbound["tag"].get<std::string>());
    }
    return tags;
}

TEST(BuildOutboundsConfig, EmptyProfileGivesTheFixedOutboundsAndAnEmptyGroup) {
    StdoutCapture log;
    const ordered_json outbounds = buildOutboundsConfig(ApiSingboxConfigModel{});
    // The total counts the group as well: three built-in outbounds plus the group gives 4, even
    // with no servers.
    EXPECT_THAT(log.text(), testing::HasSubstr("[buildOutboundsConfig] Outbound配置生成完成，总计: 4个出站"));

    EXPECT_EQ(
        outbounds.dump(-1, ' ', false),
        R"([{"type":"direct","tag":"直连"},{"type":"block","tag":"封锁"},{"type":"dns","tag":"dns-out"},)"
        R"({"type":"urltest","tag":"自动代理","outbounds":[],"url":"https://www.gstatic.com/generate_204",)"
        R"("interval":"1m","tolerance":50,"idle_timeout":"10m"}])");
}

// Follows one complete server through the builder, with the user ID and flow taken from the
// profile and the rest from the server itself.
TEST(BuildOutboundsConfig, RealityServerHasTheDocumentedKeysInOrder) {
    const ordered_json outbounds =
        buildOutboundsConfig(ApiSingboxConfigModel{.userId = kUserId,
                                                   .userFlow = "XTLS-RPRX-Vision",
                                                   .servers = std::vector{reality("hk.example.com", 443)}});
    // Three built-in outbounds, one server and the group make 5. The test must stop here
    // otherwise, because the fixed indexes below would point at the wrong entries or past the end.
    ASSERT_EQ(outbounds.size(), 5u);
    const ordered_json& vless = outbounds[3];
    EXPECT_THAT(keysOf(vless),
                testing::ElementsAre("type", "tag", "server", "server_port", "uuid", "flow", "tls"));
    // The tag is built from protocol, address and port, here vless, hk.example.com and 443.
    EXPECT_EQ(vless["tag"], "proxy-vless-hk.example.com-443");
    EXPECT_EQ(vless["uuid"], kUserId);
    // The flow is lower-cased on the way out, although the profile holds it as XTLS-RPRX-Vision.
    EXPECT_EQ(vless["flow"], "xtls-rprx-vision");
    EXPECT_EQ(vless["tls"].dump(), R"({"enabled":true,"server_name":"www.apple.com","utls":{"enabled":true,)"
                                   R"("fingerprint":"chrome"},"reality":{"enabled":true,"public_key":")" +
                                       kPublicKey + R"("}})");
    EXPECT_THAT(outbounds[4]["outbounds"], testing::ElementsAre("proxy-vless-hk.example.com-443"));
}

// A single server and the exact outbound text it must yield. The profile around it is the same for
// every case, so differences in the result come from the server alone.
struct ServerCase {
    const char* name;
    ServerModel server;
    // Expected outbound (without "uuid", which every case shares), or null when left out.
    const char* expected;
};

class BuildOutboundsServer : public testing::TestWithParam<ServerCase> {};

TEST_P(BuildOutboundsServer, ProducesTheExpectedOutbound) {
    const ServerCase& c = GetParam();
    // No user ID is set, which lets the test pin the value used in its absence. The mixed-case
    // flow shows up as vision wherever a flow is written.
    const ordered_json outbounds =
        buildOutboundsConfig(ApiSingboxConfigModel{.userFlow = "Vision", .servers = std::vector{c.server}});
    const ordered_json& group = outbounds.back();
    // A rejected server must leave no trace: the count stays at 4 and the group gets no tag. The
    // return keeps the null pointer from reaching the text comparison below.
    if (c.expected == nullptr) {
        EXPECT_EQ(outbounds.size(), 4u);
        EXPECT_TRUE(group["outbounds"].empty());
        return;
    }
    ASSERT_EQ(outbounds.size(), 5u);
    // Works on a copy, because uuid is erased from it before the comparison while the original
    // entry is still needed for its tag.
    ordered_json outbound = outbounds[3];
    // Checked before the erase, so leaving uuid out of the expected texts loses no coverage.
    EXPECT_EQ(outbound["uuid"], "");  // no user ID stored
    outbound.erase("uuid");
    EXPECT_EQ(outbound.dump(), c.expected);
    // Compares with the tag actually produced, so the group and the outbound cannot drift apart.
    EXPECT_THAT(group["outbounds"], testing::ElementsAre(outbounds[3]["tag"]));
}

// The protocol is matched without regard to case but is not trimmed, so VLESS is accepted and
// "vless " is not. Missing values become JSON null, and the text null inside the tag. A non-empty
// psk selects the qelpo transport and drops both flow and tls, even when a public key is present;
// an empty or absent psk falls back to reality. An empty or absent compress is omitted, while Zstd
// keeps its capital. An IPv6 address enters the tag without brackets, giving
// proxy-vless-2001:db8::1-2.
INSTANTIATE_TEST_SUITE_P(
    Servers, BuildOutboundsServer,
    testing::Values(
        ServerCase{
            "CapitalVless",
            ServerModel{.address = "a.example", .port = 1, .protocol = "VLESS", .publicKey = "k", .sni = "s"},
            R"({"type":"vless","tag":"proxy-vless-a.example-1","server":"a.example","server_port":1,)"
            R"("flow":"vision","tls":{"enabled":true,"server_name":"s","utls":{"enabled":true,)"
            R"("fingerprint":"chrome"},"reality":{"enabled":true,"public_key":"k"}}})"},
        ServerCase{"Trojan", ServerModel{.address = "a.example", .port = 1, .protocol = "trojan"}, nullptr},
        ServerCase{"NoProtocol", ServerModel{.address = "a.example", .port = 1}, nullptr},
        ServerCase{"VlessWithSpace", ServerModel{.address = "a.example", .port = 1, .protocol = "vless "},
                   nullptr},
        ServerCase{"NoAddressNoPortNoKeys", ServerModel{.protocol = "vless"},
                   R"({"type":"vless","tag":"proxy-vless-null-null","server":null,"server_port":null,)"
                   R"("flow":"vision","tls":{"enabled":true,"server_name":null,"utls":{"enabled":true,)"
                   R"("fingerprint":"chrome"},"reality":{"enabled":true,"public_key":null}}})"},
        ServerCase{"QelpoEmptyPskUsesReality",
                   ServerModel{.address = "q.example",
                               .port = 2,
                               .protocol = "vless",
                               .publicKey = "k",
                               .sni = "s",
                               .qelpoConfig = QelpoConfigModel{.psk = "", .compress = "zstd"}},
                   R"({"type":"vless","tag":"proxy-vless-q.example-2","server":"q.example","server_port":2,)"
                   R"("flow":"vision","tls":{"enabled":true,"server_name":"s","utls":{"enabled":true,)"
                   R"("fingerprint":"chrome"},"reality":{"enabled":true,"public_key":"k"}}})"},
        ServerCase{
            "QelpoAbsentPskUsesReality",
            ServerModel{
                .address = "q.example", .port = 2, .protocol = "vless", .qelpoConfig = QelpoConfigModel{}},
            R"({"type":"vless","tag":"proxy-vless-q.example-2","server":"q.example","server_port":2,)"
            R"("flow":"vision","tls":{"enabled":true,"server_name":null,"utls":{"enabled":true,)"
            R"("fingerprint":"chrome"},"reality":{"enabled":true,"public_key":null}}})"},
        ServerCase{"QelpoPskEmptyCompress",
                   ServerModel{.address = "q.example",
                               .port = 2,
                               .protocol = "vless",
                               .publicKey = "k",
                               .qelpoConfig = QelpoConfigModel{.psk = "p", .compress = ""}},
                   R"({"type":"vless","tag":"proxy-vless-q.example-2","server":"q.example","server_port":2,)"
                   R"("transport":{"type":"qelpo","psk":"p"}})"},
        ServerCase{"QelpoPskAbsentCompress",
                   ServerModel{.address = "q.example",
                               .port = 2,
                               .protocol = "vless",
                               .qelpoConfig = QelpoConfigModel{.psk = "p"}},
                   R"({"type":"vless","tag":"proxy-vless-q.example-2","server":"q.example","server_port":2,)"
                   R"("transport":{"type":"qelpo","psk":"p"}})"},
        ServerCase{
            "QelpoPskAndCompress",
            ServerModel{.address = "2001:db8::1",
                        .port = 2,
                        .protocol = "Vless",
                        .qelpoConfig = QelpoConfigModel{.psk = "p", .compress = "Zstd"}},
            R"({"type":"vless","tag":"proxy-vless-2001:db8::1-2","server":"2001:db8::1","server_port":2,)"
            R"("transport":{"type":"qelpo","psk":"p","compress":"Zstd"}})"}),
    [](const testing::TestParamInfo<ServerCase>& info) { return info.param.name; });

// Servers are neither sorted nor merged: b, a, b stays in that order with the trojan entry removed
// from between. The repeated server yields two outbounds with the same tag, and the group lists
// that tag twice as well.
TEST(BuildOutboundsConfig, KeepsServerOrderAndDuplicatesAndSkipsOtherProtocols) {
    const ordered_json outbounds = buildOutboundsConfig(ApiSingboxConfigModel{
        .servers = std::vector{reality("b.example", 443), reality("t.example", 443, "trojan"),
                               reality("a.example", 443), reality("b.example", 443)}});
    EXPECT_THAT(tagsOf(outbounds),
                testing::ElementsAre("直连", "封锁", "dns-out", "proxy-vless-b.example-443",
                                     "proxy-vless-a.example-443", "proxy-vless-b.example-443", "自动代理"));
    EXPECT_THAT(outbounds.back()["outbounds"],
                testing::ElementsAre("proxy-vless-b.example-443", "proxy-vless-a.example-443",
                                     "proxy-vless-b.example-443"));
}

// A profile without a flow still writes the key, with an empty string and not null, unlike the
// missing server fields above.
TEST(BuildOutboundsConfig, AbsentFlowIsTheEmptyText) {
    const ordered_json outbounds =
        buildOutboundsConfig(ApiSingboxConfigModel{.servers = std::vector{reality("a.example", 443)}});
    EXPECT_EQ(outbounds[3]["flow"], "");
}

}  // namespace
