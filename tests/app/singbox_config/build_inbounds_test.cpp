/*
 * Checks the TUN inbound with IPv6 off and on. Each case supplies the parts that depend on the
 * switch, namely the two address lists and the log lines, while the test body holds the shared
 * remainder of the JSON. The result and the captured output of a single call are then compared
 * with both.
 */
#include "app/singbox_config/build_inbounds.h"

#include <gmock/gmock.h>

#include "tests/app/singbox_config/singbox_test_support.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/wait_task.h"

using nlohmann::ordered_json;

namespace {

// address and routeAddress are raw JSON arrays, pasted unquoted into the expected text, so their
// spacing must match a compact dump exactly.
struct InboundCase {
    bool enableIpv6;
    const char* address;
    const char* routeAddress;
    std::vector<const char*> logLines;
    const char* absentLine;
};

class BuildInbounds : public testing::TestWithParam<InboundCase> {};

TEST_P(BuildInbounds, BuildsTheTunInbound) {
    const InboundCase& c = GetParam();
    StdoutCapture log;
    const ordered_json inbounds = buildInboundsConfig(c.enableIpv6);
    // Taken once after the build, so every log check below looks at the same text.
    const std::string lines = log.text();

    // The pieces are joined in key order: address sits between udp_timeout and auto_route, and
    // route_address comes last. A key added to the builder must be added here and in the logged
    // key list below.
    const std::string expected =
        std::string(
            R"([{"type":"tun","tag":"tun-in","sniff":true,"sniff_override_destination":false,"mtu":1500,)"
            R"("endpoint_independent_nat":true,"udp_timeout":"5m","address":)") +
        c.address +
        R"(,"auto_route":true,"strict_route":false,"route_exclude_address":["127.0.0.0/8","10.0.0.0/8",)"
        R"("172.16.0.0/12","192.168.0.0/16","169.254.0.0/16","224.0.0.0/3","17.0.0.0/8"],"stack":"mixed",)"
        R"("route_address":)" +
        c.routeAddress + "}]";
    EXPECT_EQ(inbounds.dump(), expected);

    // Each line is searched for separately, so their relative order is not checked.
    for (const char* line : c.logLines) {
        EXPECT_THAT(lines, testing::HasSubstr(line));
    }
    // The absent text is a fragment shared by the address and route messages of the opposite
    // branch, so one check rules out both.
    EXPECT_THAT(lines, testing::Not(testing::HasSubstr(c.absentLine)));
    EXPECT_THAT(lines,
                testing::HasSubstr("[buildInboundsConfig] TUN配置已生成: [type, tag, sniff, "
                                   "sniff_override_destination, mtu, endpoint_independent_nat, udp_timeout, "
                                   "address, auto_route, strict_route, route_exclude_address, stack, "
                                   "route_address]"));
}

INSTANTIATE_TEST_SUITE_P(Ipv6, BuildInbounds,
                         testing::Values(InboundCase{false,
                                                     R"(["172.18.0.1/24"])",
                                                     R"(["0.0.0.0/1","128.0.0.0/1"])",
                                                     {"[buildInboundsConfig] 跳过IPv6地址",
                                                      "[buildInboundsConfig] Windows: 跳过IPv6路由配置",
                                                      "[buildInboundsConfig] Windows平台：WinTUN驱动TUN配置",
                                                      "[buildInboundsConfig] Windows WinTUN TUN配置完成"},
                                                     "启用IPv6"},
                                         InboundCase{true,
                                                     R"(["172.18.0.1/24","fdfe:dcba:9876::1/126"])",
                                                     R"(["0.0.0.0/1","128.0.0.0/1","::/1","8000::/1"])",
                                                     {"[buildInboundsConfig] 启用IPv6地址配置",
                                                      "[buildInboundsConfig] Windows: 启用IPv6路由配置"},
                                                     "跳过IPv6"}),
                         [](const testing::TestParamInfo<InboundCase>& info) {
                             // The switch is the only thing that differs in kind between the
                             // cases, so it is enough for unique names.
                             return info.param.enableIpv6 ? "On" : "Off";
                         });

}  // namespace
