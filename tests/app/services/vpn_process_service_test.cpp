/*
 * Checks how the VPN service turns channel replies into results, exceptions and log lines. A fake
 * host sits on a real messenger, records each call and answers it with a function chosen by the
 * test; the service under test talks to the same messenger. Status, driver check and driver
 * installation turn a failure into false, while start and stop pass it on to the caller as a
 * ChannelError. Tables run the same kinds of reply, such as true, null, a wrong type or an error,
 * through the query and install methods.
 */
#include "app/services/vpn_process_service.h"

#include <QCoreApplication>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "app/utils/main_thread_poster.h"
#include "host/channel/method_channel.h"
#include "host/channel/method_result.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/wait_task.h"

using norvi::channel::EncodableMap;
using norvi::channel::EncodableValue;
using norvi::channel::Messenger;
using norvi::channel::MethodCall;
using norvi::channel::MethodChannel;
using norvi::channel::MethodResult;

namespace {

// A host stand-in on a real messenger: answers each call with the test's function and records
// what arrived.
class FakeHost {
public:
    using Answer = std::function<void(const MethodCall&, MethodResult&)>;

    // The handler captures `this`, so a FakeHost has to stay where it was built. The result object
    // is destroyed when the handler returns, so an answer must reply before it returns.
    explicit FakeHost(Answer answer) : answer_(std::move(answer)) {
        channel_.SetMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            calls.push_back(call.method_name());
            // A call without arguments is recorded as nullopt, which keeps it apart from a call
            // that carries a null value. Both lists grow together, so one index fits both.
            arguments.push_back(call.arguments() ? std::optional(*call.arguments()) : std::nullopt);
            answer_(call, *result);
        });
    }

    // Declared before the channel that is built on it, so it exists first and is destroyed last.
    Messenger messenger{MainThreadPoster()};
    std::vector<std::string> calls;
    std::vector<std::optional<EncodableValue>> arguments;

private:
    Answer answer_;
    MethodChannel channel_{messenger, VpnProcessService::kChannelName};
};

// The value is copied into the function, so it can be given again for every call.
FakeHost::Answer replyWith(EncodableValue value) {
    return [value](const MethodCall&, MethodResult& result) { result.Success(value); };
}
// Only the pointers are captured, so both texts must outlive the host; string literals do.
FakeHost::Answer failWith(const char* code, const char* message) {
    return [code, message](const MethodCall&, MethodResult& result) { result.Error(code, message); };
}
FakeHost::Answer notImplemented() {
    return [](const MethodCall&, MethodResult& result) { result.NotImplemented(); };
}

// Keeps only the service's own lines, so that output from elsewhere does not upset the line
// counts.
QStringList linesOf(StdoutCapture& log) {
    return QString::fromStdString(log.text()).split('\n', Qt::SkipEmptyParts).filter("[VpnProcessService]");
}

// One reply with what two methods must make of it: `expected` holds for both, `failure` decides
// whether the status query logs, and `lines` belongs to the driver check.
struct QueryCase {
    const char* name;
    FakeHost::Answer answer;
    bool expected;
    bool failure;                    // the reply is a failure, not a value
    std::vector<const char*> lines;  // check_tun_driver's lines in order; each must occur in its line
};

class QueryTest : public ::testing::TestWithParam<QueryCase> {};

// A null reply counts as a plain false and logs nothing. The number 1 and the text "yes" are not
// taken as true: they are failures and are logged.
TEST_P(QueryTest, StatusReadsEveryFailureAsFalse) {
    FakeHost host(GetParam().answer);
    VpnProcessService service(host.messenger);
    StdoutCapture log;
    EXPECT_EQ(waitTask(service.getVpnStatus()), GetParam().expected);
    const QStringList lines = linesOf(log);
    if (GetParam().failure) {
        ASSERT_EQ(lines.size(), 1) << log.text();
        EXPECT_TRUE(lines[0].contains("[VpnProcessService] 获取VPN状态失败: ")) << log.text();
    } else {
        EXPECT_TRUE(lines.isEmpty()) << log.text();
    }
    EXPECT_EQ(host.calls, std::vector<std::string>{"get_vpn_status"});
    // The query must be sent without any arguments, not with a null value.
    EXPECT_FALSE(host.arguments.at(0).has_value());
}

// The value is logged before its type is checked, so a reply of 1 gives two lines: the value, then
// the failure. An error reply has no value to show and gives only the failure line.
TEST_P(QueryTest, TunDriverShowsTheValueBeforeCheckingIt) {
    FakeHost host(GetParam().answer);
    VpnProcessService service(host.messenger);
    StdoutCapture log;
    EXPECT_EQ(waitTask(service.checkTunDriverAvailable()), GetParam().expected);
    const QStringList lines = linesOf(log);
    // Ends the test on a different count, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(lines.size(), static_cast<int>(GetParam().lines.size())) << log.text();
    for (size_t i = 0; i < GetParam().lines.size(); ++i) {
        EXPECT_TRUE(lines[static_cast<int>(i)].contains(QString::fromUtf8(GetParam().lines[i])))
            << lines[static_cast<int>(i)].toStdString();
    }
    EXPECT_EQ(host.calls, std::vector<std::string>{"check_tun_driver"});
}

// Only the error reply spells out its code and message; the other failures are matched by the
// start of their text.
INSTANTIATE_TEST_SUITE_P(
    Replies, QueryTest,
    ::testing::Values(
        QueryCase{"true", replyWith(true), true, false, {"[VpnProcessService] TUN驱动可用性: true"}},
        QueryCase{"false", replyWith(false), false, false, {"[VpnProcessService] TUN驱动可用性: false"}},
        QueryCase{
            "null", replyWith(EncodableValue()), false, false, {"[VpnProcessService] TUN驱动可用性: false"}},
        QueryCase{"number_one",
                  replyWith(1),
                  false,
                  true,
                  {"[VpnProcessService] TUN驱动可用性: 1", "[VpnProcessService] 检查TUN驱动失败: "}},
        QueryCase{"text",
                  replyWith("yes"),
                  false,
                  true,
                  {"[VpnProcessService] TUN驱动可用性: yes", "[VpnProcessService] 检查TUN驱动失败: "}},
        QueryCase{"error_reply",
                  failWith("SOME_CODE", "went wrong"),
                  false,
                  true,
                  {"[VpnProcessService] 检查TUN驱动失败: ChannelError(SOME_CODE, went wrong)"}},
        QueryCase{
            "not_implemented", notImplemented(), false, true, {"[VpnProcessService] 检查TUN驱动失败: "}}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply to the installation call, the result expected from it, and the text with which the only
// log line must end.
struct InstallCase {
    const char* name;
    FakeHost::Answer answer;
    bool expected;
    const char* line;
};

class InstallTest : public ::testing::TestWithParam<InstallCase> {};

// Matching the end of the line separates a plain false, where nothing follows the text, from an
// error, where the reason is appended after a colon.
TEST_P(InstallTest, LogsTheOutcome) {
    FakeHost host(GetParam().answer);
    VpnProcessService service(host.messenger);
    StdoutCapture log;
    EXPECT_EQ(waitTask(service.installWinTunDriver()), GetParam().expected);
    const QStringList lines = linesOf(log);
    ASSERT_EQ(lines.size(), 1) << log.text();
    EXPECT_TRUE(lines[0].endsWith(QString::fromUtf8(GetParam().line))) << lines[0].toStdString();
}

// Null is treated like false, without a reason. A map is a reply of the wrong type: the result is
// false too, and only the end of the message is compared.
INSTANTIATE_TEST_SUITE_P(
    Replies, InstallTest,
    ::testing::Values(
        InstallCase{"true", replyWith(true), true, "[VpnProcessService] WinTun驱动安装成功"},
        InstallCase{"false", replyWith(false), false, "[VpnProcessService] WinTun驱动安装失败"},
        InstallCase{"null", replyWith(EncodableValue()), false, "[VpnProcessService] WinTun驱动安装失败"},
        InstallCase{
            "error_reply", failWith("WINTUN_INSTALL_FAILED", "Failed to install WinTun driver"), false,
            "[VpnProcessService] WinTun驱动安装失败: ChannelError(WINTUN_INSTALL_FAILED, Failed to install "
            "WinTun driver)"},
        InstallCase{"map_reply", replyWith(EncodableMap{{"ok", true}}), false, "instead of a boolean)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The reply is text, which the boolean queries would reject; starting succeeds on any reply that
// is not an error.
TEST(VpnProcessServiceTest, StartSendsThePathAndIgnoresTheReplyValue) {
    FakeHost host(replyWith("ignored"));
    VpnProcessService service(host.messenger);
    StdoutCapture log;
    waitTask(service.startVpn(QStringLiteral("/opt/norvi/data/config.json")));
    // Has to hold before arguments[0] is read, as the list is empty if no call arrived.
    ASSERT_EQ(host.calls, std::vector<std::string>{"start_vpn"});
    ASSERT_TRUE(host.arguments[0].has_value());
    EXPECT_EQ(*host.arguments[0],
              EncodableValue(EncodableMap{{"config_path", "/opt/norvi/data/config.json"}}));
    const QStringList lines = linesOf(log);
    // The line with the path is written for the request, the one about success after the reply.
    ASSERT_EQ(lines.size(), 2) << log.text();
    EXPECT_TRUE(lines[0].endsWith("[VpnProcessService] 使用配置文件: /opt/norvi/data/config.json 启动VPN"));
    EXPECT_TRUE(lines[1].endsWith("[VpnProcessService] VPN服务启动成功"));
}

// Kind, code and message must reach the caller as the host gave them, because a caller may tell
// failures apart by them.
TEST(VpnProcessServiceTest, StartRejectionIsLoggedAndRethrownUnchanged) {
    FakeHost host(failWith("CONFIG_NOT_FOUND", "Configuration file not found"));
    VpnProcessService service(host.messenger);
    StdoutCapture log;
    try {
        waitTask(service.startVpn(QStringLiteral("/missing/config.json")));
        FAIL() << "the rejection must reach the caller";
    } catch (const ChannelError& error) {
        EXPECT_EQ(error.kind(), ChannelError::Kind::ErrorReply);
        EXPECT_EQ(error.code(), "CONFIG_NOT_FOUND");
        EXPECT_EQ(error.message(), "Configuration file not found");
    }
    const QStringList lines = linesOf(log);
    ASSERT_EQ(lines.size(), 2) << log.text();
    // The failure is the second line; the first one names the path, as in a successful start.
    EXPECT_TRUE(lines[1].endsWith(
        "[VpnProcessService] 启动VPN服务失败: ChannelError(CONFIG_NOT_FOUND, Configuration file not found)"))
        << lines[1].toStdString();
}

TEST(VpnProcessServiceTest, StopLogsBothWaysAndRethrows) {
    {
        // A null reply is enough for success: stopping, like starting, does not look at the value.
        FakeHost host(replyWith(EncodableValue()));
        VpnProcessService service(host.messenger);
        StdoutCapture log;
        waitTask(service.stopVpn());
        EXPECT_EQ(host.calls, std::vector<std::string>{"stop_vpn"});
        EXPECT_FALSE(host.arguments[0].has_value());
        const QStringList lines = linesOf(log);
        ASSERT_EQ(lines.size(), 2) << log.text();
        EXPECT_TRUE(lines[0].endsWith("[VpnProcessService] 停止VPN服务..."));
        EXPECT_TRUE(lines[1].endsWith("[VpnProcessService] VPN服务已停止"));
    }
    {
        Messenger nobody(MainThreadPoster());  // no handler: answered as not implemented
        VpnProcessService service(nobody);
        StdoutCapture log;
        try {
            waitTask(service.stopVpn());
            FAIL() << "a missing handler must reach the caller";
        } catch (const ChannelError& error) {
            // The caller can tell a host without a handler from one that answered with an error by
            // the kind.
            EXPECT_EQ(error.kind(), ChannelError::Kind::NotImplemented);
        }
        const QStringList lines = linesOf(log);
        ASSERT_EQ(lines.size(), 2) << log.text();
        EXPECT_TRUE(lines[1].contains("[VpnProcessService] 停止VPN失败: ChannelError(NOT_IMPLEMENTED"))
            << log.text();
    }
}

// The host would answer false, so a granted permission can only come from the service itself.
TEST(VpnProcessServiceTest, PermissionIsGrantedWithoutAChannelCall) {
    FakeHost host(replyWith(false));
    VpnProcessService service(host.messenger);
    const QVariantMap permission = waitTask(service.checkVpnPermission());
    EXPECT_EQ(permission, (QVariantMap{{"hasPermission", true}}));
    // Lets a call that was posted but not waited for arrive, so that the empty list really means
    // that none was sent.
    QCoreApplication::processEvents();
    EXPECT_TRUE(host.calls.empty());
}

}  // namespace
