// The connection controller through the real channel and the real VpnManager, with stand-ins
// for sing-box from tests/fixtures. Where the real manager cannot produce a case here (a TUN
// device that is missing while running as root, a stop that fails), one method is answered by
// the test instead.
#include "app/services/vpn_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotimer.h>

#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/channel_error.h"
#include "app/services/singbox_config_service.h"
#include "app/services/vpn_process_service.h"
#include "app/utils/errors.h"
#include "app/utils/main_thread_poster.h"
#include "host/channel/method_channel.h"
#include "host/platform/executable_path.h"
#include "host/vpn_manager/vpn_manager.h"
#include "tests/app/support/foreign_listener.h"
#include "tests/app/support/private_namespaces.h"
#include "tests/support/spin_until.h"
#include "tests/support/store_test_environment.h"
#include "tests/support/wait_task.h"

using namespace std::chrono_literals;
using norvi::channel::EncodableValue;
using norvi::channel::Messenger;
using norvi::channel::MethodCall;
using norvi::channel::MethodChannel;
using norvi::channel::MethodResult;

namespace {

using norvi::test::spinUntil;

namespace fs = std::filesystem;

// The TUN test compares this text in full with the exception's message, so a change of one
// character in the controller's wording has to be repeated here.
constexpr const char* kTunMessage =
    "系统不支持TUN功能，无法启动VPN。请确保以root身份运行或具有CAP_NET_ADMIN权限，并且/dev/net/tun可用。";

// Reads the state letter from /proc/<pid>/stat. A pid of 0 stands for "nothing was started", which
// lets TearDown run its check for tests that never recorded a process.
bool processAlive(std::uint32_t pid) {
    if (pid == 0) return false;
    // A zombie counts as gone: it no longer runs.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // For a process that is gone the file cannot be opened, so the text stays empty and the next
    // line reports it as not alive.
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    if (text.empty()) return false;
    // The name in parentheses may itself hold spaces or a ')', so the search runs from the end. In
    // "12 (sh) S 1" the last ')' is at index 6 and the state letter at 6 + 2 = 8.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// sing-box's control API as the controller's probe meets it on 127.0.0.1:9095 (in this test's
// own network namespace): 200 for a request that carries the secret of the written
// configuration, 401 for any other.
class ControlApiStandIn {
public:
    // `root` is the test's install directory, read when a request comes.
    explicit ControlApiStandIn(const fs::path& root) : root_(root) {
        // One signal may find several connections waiting, so the loop takes them until
        // nextPendingConnection returns null. Each socket is also the context of its own readyRead
        // handler, which therefore ends with the socket.
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(&server_);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            }
        });
    }
    // Gives false when the port is taken. Tests may close the server and listen again later, to
    // play a control API that comes up after sing-box's process.
    bool listen() { return server_.listen(QHostAddress::LocalHost, 9095); }
    void close() { server_.close(); }

    // A request is counted once, in one of these two, and only after its headers have arrived in
    // full. A connection that sends less than that changes neither.
    int accepted = 0;
    int refused = 0;

private:
    // Collects a request per socket, because TCP may deliver it in pieces and readyRead then fires
    // more than once. Nothing is answered before the blank line that ends the headers; a body
    // would be ignored.
    void answer(QTcpSocket* socket) {
        QByteArray& request = pending_[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n")) return;
        std::ifstream file(root_ / "data" / "config.json");
        // With exceptions switched off, a missing or malformed file gives a discarded value. That
        // is no object, so the secret stays empty and the request gets 401 instead of the parser
        // throwing inside a Qt slot.
        const auto document = nlohmann::json::parse(file, nullptr, false);
        std::string secret;
        if (document.is_object() && document.contains("experimental")) {
            secret = document["experimental"]["clash_api"].value("secret", "");
        }
        // An empty secret has to refuse, or a bare "Bearer " header would match. The line breaks
        // on both sides make the whole header line count: with the secret "abc", a header carrying
        // "abcd" is refused.
        const bool ok =
            !secret.empty() && request.startsWith("GET /version ") &&
            request.contains("\r\nAuthorization: Bearer " + QByteArray::fromStdString(secret) + "\r\n");
        (ok ? accepted : refused)++;
        // Content-Length must equal the body's size: {"version":"stand"} is 19 bytes. Whoever
        // changes the body has to change the number with it, or the client waits for more or cuts
        // the answer short.
        socket->write(ok ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 19\r\n"
                           "Connection: close\r\n\r\n{\"version\":\"stand\"}"
                         : "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        // Closes only after the buffered reply has been written out, so the client still receives
        // all of it.
        socket->disconnectFromHost();
        // Drops the collected bytes. The `request` reference from the top of the function is
        // invalid from here on.
        pending_.erase(socket);
    }

    // A reference and not a copy: the fixture builds this object while its path is still empty,
    // and SetUp fills the path in afterwards. The path object has to outlive this one.
    const fs::path& root_;
    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> pending_;
};

// One state as listeners see it after a notification.
using State = std::tuple<bool, VpnAction, bool>;  // isProcessing, currentAction, isConnected

// Puts the controller on a real message channel. A call goes from the controller through
// `process_` and the messenger to the handler set in SetUp, which records its name and then either
// lets a test's answer reply or hands it to the real manager. The controller's waits are recorded
// too, and its notifications are kept as states, so tests can compare whole sequences.
class VpnServiceTest : public ::testing::Test {
protected:
    // The order matters: the launcher, the mode, the listening control API and the saved profile
    // have to be in place before the controller is made at the end, since tests may connect right
    // after. The channel handler also has to exist by then, because the controller's start-up
    // already asks for the status.
    void SetUp() override {
        const fs::path fake = norvi::platform::InstallDirectory() / "fake_sing_box";
        ASSERT_TRUE(fs::exists(fake)) << "fixture program missing: " << fake;
        root_ = fs::path(env_.installDir().toStdString());
        fs::create_directories(root_ / "data");
        // sing-box's place in the install directory: a launcher that keeps the configuration it
        // was handed and runs the stand-in in the mode the test picked.
        const fs::path launcher = root_ / "data" / "sing-box-amd64";
        std::ofstream(launcher) << "#!/bin/sh\ncp \"$3\" '" << (root_ / "handed-config.json").string()
                                << "'\n"
                                << "exec '" << fake.string() << "' run -c '" << (root_ / "mode.txt").string()
                                << "'\n";
        // A newly written file has no execute permission, and without it the manager could not
        // start the launcher.
        fs::permissions(launcher, fs::perms::owner_all);
        setMode("silent");
        ASSERT_TRUE(api_.listen()) << "port 9095 is taken in this network namespace";

        waitTask(env_.services().appConfig().saveConfig("alice", "pw-123456", false));
        saveProfile("2099-01-01 00:00:00");

        VpnManager::Options options;
        // The waits are short to keep the tests quick, yet they are not free to change: the test
        // with a late crash depends on the stability wait ending before the crash does.
        options.install_directory = root_;
        options.stability_wait = 150ms;
        options.termination_wait = 1000ms;
        manager_ = std::make_unique<VpnManager>(options);
        // The real manager behind a recording front, so tests see which calls were made and can
        // answer single methods themselves.
        channel_.SetMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            // Recorded before the choice below, so calls that a test answers itself appear in the
            // list as well.
            calls_.push_back(call.method_name());
            // For an answered method the result object stays with this handler and is destroyed on
            // return. An answer that does nothing thus leaves the call without a reply and drops
            // it.
            const auto answer = answers_.find(call.method_name());
            if (answer != answers_.end()) {
                answer->second(*result);
                return;
            }
            manager_->HandleMethodCall(call, std::move(result));
        });
        makeController();
    }

    // Stops what a test left running and then checks that the recorded process is really gone. The
    // answers are cleared first, so a canned "stop_vpn" failure cannot catch calls made during the
    // clean-up.
    void TearDown() override {
        answers_.clear();
        // googletest runs TearDown even after a fatal failure in SetUp, so the manager may not
        // have been created yet.
        if (manager_ && manager_->running()) {
            // Goes straight to the manager and not over the channel; the reply is thrown away
            // because the process check below is what decides.
            auto result = std::make_unique<MethodResult>([](norvi::channel::MethodReply) {});
            manager_->HandleStopVpnMethod(std::move(result));
        }
        const std::uint32_t pid = lastPid_;
        manager_.reset();
        EXPECT_FALSE(processAlive(pid)) << "sing-box stand-in " << pid << " outlived the test";
        QFile::remove(QString::fromStdString((root_ / "data" / "config.json").string()));
        env_.services().singboxConfig().clearCache();
    }

    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next line can start a process that reads it. An earlier mode is overwritten.
    void setMode(const std::string& line) { std::ofstream(root_ / "mode.txt") << line << "\n"; }

    // By default this gives a profile the controller accepts, with one vless server; tests vary
    // only the expiry and the user id, which are what validation looks at.
    void saveProfile(const std::string& expiry, std::string userId = "3f1c2b9e-0000-4000-8000-00000000abcd") {
        ApiSingboxConfigModel profile;
        profile.userId = userId;
        profile.userFlow = "xtls-rprx-vision";
        profile.expirationTime = expiry;
        profile.dns = std::vector<std::string>{"10.53.0.1"};
        profile.servers = std::vector<ServerModel>{ServerModel{.address = "10.99.0.2",
                                                               .port = 443,
                                                               .protocol = "vless",
                                                               .publicKey = "pk",
                                                               .sni = "www.example.com"}};
        waitTask(env_.services().apiSingbox().saveSingboxConfig(profile));
    }

    // The services with the controller on the test's channel, waiting as `delay` does (by default
    // the production waits, five times faster).
    AppServices::Options controllerOptions(VpnService::Delay delay = {}) {
        AppServices::Options options;
        options.processService = &process_;
        // Notes the wait the controller asked for, runs the hook and then sleeps a fifth of it:
        // 3000 ms becomes 600 ms. Since the wait is noted first, a hook that reads delays_.size()
        // already counts the current wait. A delay passed in by a test replaces all this and
        // records nothing.
        options.vpnDelay = delay ? std::move(delay) : [this](std::chrono::milliseconds wait) {
            delays_.push_back(wait);
            if (beforeWait_) beforeWait_();
            return QCoro::sleepFor(wait / 5);
        };
        return options;
    }

    // A fresh controller on the channel (the services started again), its start-up status read.
    VpnService& makeController() {
        env_.restart(controllerOptions());
        delays_.clear();
        VpnService& vpn = env_.services().vpn();
        states_.clear();
        // Reads the getters at the moment of the signal, so the list shows what a listener would
        // have seen then, not the final state.
        QObject::connect(&vpn, &VpnService::changed, &vpn, [this, &vpn] {
            states_.emplace_back(vpn.isProcessing(), vpn.currentAction(), vpn.isConnected());
        });
        // The controller counts as processing until its first status reply is in, and would refuse
        // a connect until then. The lists are cleared only after this, which keeps the start-up's
        // own status call out of what tests compare.
        EXPECT_TRUE(spinUntil([&] { return !vpn.isProcessing(); })) << "start-up status never arrived";
        calls_.clear();
        states_.clear();
        return vpn;
    }

    // Takes effect from the next call of that method and lasts until TearDown; a second answer for
    // the same method replaces the first.
    void answer(const std::string& method, std::function<void(MethodResult&)> reply) {
        answers_[method] = reply;
    }

    // Messages of the daily log file, without level and time.
    QStringList messages() const {
        // Captures what follows the two fields around " TIME: ". Lines that do not fit, such as
        // the later lines of a message with line breaks, are kept whole and so still count as
        // entries.
        static const QRegularExpression line(QStringLiteral("^\\S+ TIME: \\S+ (.*)$"));
        QStringList result;
        for (const QString& text : QString::fromUtf8(env_.logFiles()).split('\n', Qt::SkipEmptyParts)) {
            const auto match = line.match(text);
            result << (match.hasMatch() ? match.captured(1) : text);
        }
        return result;
    }
    // The log since the last call (so a test can look at one operation).
    QStringList newMessages() {
        // `seen_` is the number of lines already handed out: with 40 seen and 53 in the log,
        // mid(40) gives the last 13. Calling this and ignoring the result moves the mark, which is
        // how tests skip the log of their preparations.
        const QStringList all = messages();
        const QStringList fresh = all.mid(seen_);
        seen_ = static_cast<int>(all.size());
        return fresh;
    }
    bool configWritten() const { return fs::exists(root_ / "data" / "config.json"); }

    // Checks the first and last notification since `states_` was last cleared, so a test with two
    // operations has to clear the list between them. Fewer than two entries end this helper early,
    // before front and back are compared.
    void expectNotifiedAroundOperation(VpnAction action) {
        ASSERT_GE(states_.size(), 2u);
        EXPECT_EQ(std::get<0>(states_.front()), true);
        EXPECT_EQ(std::get<1>(states_.front()), action);
        EXPECT_EQ(std::get<0>(states_.back()), false);
        EXPECT_EQ(std::get<1>(states_.back()), VpnAction::idle);
    }

    fs::path root_;
    // Declared before the channel and the process service, which are both built on it and have to
    // be destroyed before it.
    Messenger messenger_{MainThreadPoster()};
    std::unique_ptr<VpnManager> manager_;
    MethodChannel channel_{messenger_, VpnProcessService::kChannelName};
    VpnProcessService process_{messenger_};
    std::vector<std::string> calls_;
    std::map<std::string, std::function<void(MethodResult&)>> answers_;
    std::vector<std::chrono::milliseconds> delays_;
    std::function<void()> beforeWait_;  // runs at each of the controller's waits
    // Comes after `root_`, to which it keeps a reference.
    ControlApiStandIn api_{root_};
    std::vector<State> states_;
    // Set by tests once a connection has started a process; while it is 0, TearDown's process
    // check passes without looking at anything.
    std::uint32_t lastPid_ = 0;
    int seen_ = 0;
    // Last, so that the services go first: the controller talks through the members above.
    StoreTestEnvironment env_{controllerOptions()};

public:
    // Public because the `arrange` functions of the refusal cases are plain lambdas outside the
    // fixture.
    AppServices& services() { return env_.services(); }
};

// ---- validation ------------------------------------------------------------------------

struct RefusalCase {
    // One way to make the saved settings unacceptable, with the message and the log lines that
    // must follow. `arrange` runs before a new controller is made.
    const char* name;
    std::function<void(VpnServiceTest&)> arrange;
    const char* message;
    std::vector<const char*> lines;  // consecutive log messages after "[VpnService] 开始验证配置完整性..."
};

class VpnServiceRefusalTest : public VpnServiceTest, public ::testing::WithParamInterface<RefusalCase> {
public:
    // Opens the protected saveProfile to the case lambdas.
    void saveProfileFor(const std::string& expiry, const std::string& userId) { saveProfile(expiry, userId); }
};

// A refused connect must leave no trace outside the controller: no channel call and no
// configuration file. Listeners are still told that it began and ended, so a waiting user
// interface is released.
TEST_P(VpnServiceRefusalTest, RefusesBeforeTouchingTheHost) {
    GetParam().arrange(*this);
    VpnService& vpn = makeController();
    newMessages();
    try {
        waitTask(vpn.connect());
        FAIL() << "connect must be refused";
    } catch (const AppException& error) {
        EXPECT_EQ(error.message(), QString::fromUtf8(GetParam().message));
        EXPECT_EQ(error.toString(), "Exception: " + QString::fromUtf8(GetParam().message));
    }
    // The text after << is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(calls_.empty()) << "channel calls: " << calls_.size() << " first: " << calls_.front();
    EXPECT_FALSE(vpn.isConnected());
    EXPECT_FALSE(configWritten());
    expectNotifiedAroundOperation(VpnAction::connecting);

    const QStringList log = newMessages();
    const auto start = log.indexOf("[VpnService] 开始验证配置完整性...");
    ASSERT_GE(start, 0) << log.join('\n').toStdString();
    // Compares the lines that directly follow the start of validation: with that line at index 1,
    // a case with three lines checks 2, 3 and 4. value() gives an empty string past the end, so a
    // short log fails the comparison instead of crashing.
    for (size_t i = 0; i < GetParam().lines.size(); ++i) {
        EXPECT_EQ(log.value(start + 1 + static_cast<int>(i)), QString::fromUtf8(GetParam().lines[i]));
    }
    EXPECT_TRUE(log.contains("[VpnService] 连接VPN失败:"));
    EXPECT_TRUE(log.contains("  - 错误类型: AppException"));
    EXPECT_TRUE(log.contains("  - 错误信息: Exception: " + QString::fromUtf8(GetParam().message)));
    EXPECT_EQ(log.last(), "[VpnService] 连接操作完成");
    // Proves the order of the steps: the TUN check must not begin until validation has passed.
    EXPECT_FALSE(log.join('\n').contains("检查TUN驱动"));
}

// Each case spoils a single condition and leaves the others valid, so the refusal can have only
// that cause.
INSTANTIATE_TEST_SUITE_P(
    Validation, VpnServiceRefusalTest,
    ::testing::Values(RefusalCase{"empty_user_name",
                                  [](VpnServiceTest& t) {
                                      waitTask(t.services().appConfig().saveConfig("", "pw-123456", false));
                                  },
                                  "请先完成基础设置（用户名、密码）",
                                  {"[VpnService] 基础配置不完整:", "  - 用户名: 未设置", "  - 密码: 已设置"}},
                      RefusalCase{"empty_password",
                                  [](VpnServiceTest& t) {
                                      waitTask(t.services().appConfig().saveConfig("alice", "", false));
                                  },
                                  "请先完成基础设置（用户名、密码）",
                                  {"[VpnService] 基础配置不完整:", "  - 用户名: 已设置", "  - 密码: 未设置"}},
                      RefusalCase{"no_user_id",
                                  [](VpnServiceTest& t) {
                                      // The cast is valid because the test passes itself as the
                                      // argument, and it is a VpnServiceRefusalTest.
                                      static_cast<VpnServiceRefusalTest&>(t).saveProfileFor(
                                          "2099-01-01 00:00:00", "");
                                  },
                                  "请先在设置页面获取有效的配置",
                                  {"[VpnService] SingBox配置不完整:", "  - 用户ID: 未设置"}},
                      RefusalCase{"expired_profile",
                                  [](VpnServiceTest& t) {
                                      static_cast<VpnServiceRefusalTest&>(t).saveProfileFor(
                                          "2000-01-01 00:00:00", "3f1c2b9e-0000-4000-8000-00000000abcd");
                                  },
                                  "用户已过期!",
                                  {"[VpnService] 用户配置已过期: 2000-01-01 00:00:00"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- TUN driver ------------------------------------------------------------------------

TEST_F(VpnServiceTest, UnusableTunDriverStopsBeforeTheConfigurationIsWritten) {
    // Both methods need an answer: after a failed check the controller tries the installer, and
    // without the second answer that call would reach the real manager.
    answer("check_tun_driver", [](MethodResult& r) { r.Success(false); });
    answer("install_wintun_driver", [](MethodResult& r) { r.Success(false); });
    VpnService& vpn = env_.services().vpn();
    newMessages();
    try {
        waitTask(vpn.connect());
        FAIL() << "connect must fail";
    } catch (const AppException& error) {
        EXPECT_EQ(error.message(), QString::fromUtf8(kTunMessage));
    }
    // The exact list shows that the installer is tried once, after the check, and that no start
    // follows.
    EXPECT_EQ(calls_, (std::vector<std::string>{"check_tun_driver", "install_wintun_driver"}));
    EXPECT_FALSE(configWritten());
    EXPECT_FALSE(vpn.isConnected());
    const QStringList log = newMessages();
    for (const char* line :
         {"[VpnService] TUN驱动可用性检查结果: false", "[VpnService] TUN驱动不可用，尝试自动初始化WinTun",
          "[VpnService] WinTun初始化失败"}) {
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line;
    }
    EXPECT_FALSE(log.contains("[VpnService] TUN驱动检查通过"));
    expectNotifiedAroundOperation(VpnAction::connecting);
}

// A profile whose servers are all of other protocols gives sing-box nothing to proxy with.
TEST_F(VpnServiceTest, ProfileWithoutVlessServerFailsBeforeTheConfigurationIsWritten) {
    ApiSingboxConfigModel profile;
    profile.userId = "3f1c2b9e-0000-4000-8000-00000000abcd";
    profile.expirationTime = "2099-01-01 00:00:00";
    profile.servers =
        std::vector<ServerModel>{ServerModel{.address = "t.example", .port = 443, .protocol = "trojan"}};
    // Replaces the profile after the controller was made, so connect has to read the stored
    // profile at the time of the call.
    waitTask(env_.services().apiSingbox().saveSingboxConfig(profile));
    VpnService& vpn = env_.services().vpn();
    try {
        waitTask(vpn.connect());
        FAIL() << "connect must fail";
    } catch (const AppException& error) {
        EXPECT_EQ(error.message(), "配置中没有可用的VLESS服务器，请先在设置页面获取有效的配置");
    }
    EXPECT_FALSE(configWritten());
    EXPECT_FALSE(vpn.isConnected());
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "start_vpn"), 0);
    expectNotifiedAroundOperation(VpnAction::connecting);
}

// ---- start and verification ------------------------------------------------------------

TEST_F(VpnServiceTest, ConnectAndDisconnectWithTheRealManager) {
    VpnService& vpn = env_.services().vpn();
    newMessages();
    waitTask(vpn.connect());
    // Taken while the process runs, so that the checks after the disconnect, and TearDown's, have
    // an id to look for.
    lastPid_ = manager_->process_id();
    EXPECT_TRUE(vpn.isConnected());
    EXPECT_TRUE(processAlive(lastPid_));
    expectNotifiedAroundOperation(VpnAction::connecting);
    EXPECT_EQ(states_.back(), State(false, VpnAction::idle, true));
    // With a usable TUN device the installer is not called, and a single status query is enough
    // because the first poll already succeeds.
    EXPECT_EQ(calls_, (std::vector<std::string>{"check_tun_driver", "start_vpn", "get_vpn_status"}));
    // This is the wait the controller asked for; the test itself slept only a fifth of it.
    EXPECT_EQ(delays_, (std::vector<std::chrono::milliseconds>{3000ms}));

    // The launcher was handed the configuration that connect wrote.
    std::ifstream written(root_ / "data" / "config.json"), handed(root_ / "handed-config.json");
    const std::string writtenText((std::istreambuf_iterator<char>(written)), {});
    const std::string handedText((std::istreambuf_iterator<char>(handed)), {});
    EXPECT_FALSE(writtenText.empty());
    EXPECT_EQ(writtenText, handedText);

    QStringList log = newMessages();
    QStringList expected = {"[VpnService] 开始连接VPN...",
                            "[VpnService] 开始验证配置完整性...",
                            "[VpnService] 配置验证通过",
                            "[VpnService] 开始检查TUN驱动...",
                            "[VpnService] TUN驱动可用性检查结果: true",
                            "[VpnService] TUN驱动检查通过",
                            "[VpnService] 开始检查VPN权限状态...",
                            "[VpnService] VPN权限状态: {hasPermission: true}",
                            "[VpnService] 开始获取配置文件路径...",
                            "[VpnService] VPN进程启动命令已发送",
                            "[VpnService] VPN状态验证 (0): 实际状态=true, 当前状态=false",
                            "[VpnService] VPN连接状态已更新为已连接",
                            "[VpnService] 连接操作完成"};
    // The filter drops lines of other services and indented detail lines, then the whole sequence
    // is compared. A new or moved log line in connect therefore needs a change here.
    EXPECT_EQ(log.filter("[VpnService]"), expected);

    // A new controller reads the running process as connected.
    VpnService& again = makeController();
    EXPECT_TRUE(again.isConnected());
    EXPECT_EQ(calls_, std::vector<std::string>{});

    newMessages();
    waitTask(again.disconnect());
    EXPECT_FALSE(again.isConnected());
    EXPECT_FALSE(processAlive(lastPid_));
    expectNotifiedAroundOperation(VpnAction::disconnecting);
    EXPECT_EQ(states_.back(), State(false, VpnAction::idle, false));
    // The disconnect is confirmed by one status query, made after the 1000 ms wait checked on the
    // next line.
    EXPECT_EQ(calls_, (std::vector<std::string>{"stop_vpn", "get_vpn_status"}));
    EXPECT_EQ(delays_, (std::vector<std::chrono::milliseconds>{1000ms}));
    expected = {"[VpnService] 开始断开VPN...", "[VpnService] 停止VPN进程...", "[VpnService] VPN进程停止成功",
                "[VpnService] VPN连接状态已更新为已断开", "[VpnService] 断开操作完成"};
    EXPECT_EQ(newMessages().filter("[VpnService]"), expected);
}

TEST_F(VpnServiceTest, ImmediateExitReachesTheCallerUnchanged) {
    setMode("exit sing-box: FATAL decode config: unknown field");
    VpnService& vpn = env_.services().vpn();
    newMessages();
    try {
        waitTask(vpn.connect());
        FAIL() << "connect must fail";
    } catch (const ChannelError& error) {
        // The manager's error must arrive as a ChannelError with its code and sing-box's own
        // output, not wrapped in an AppException with a general text.
        EXPECT_EQ(error.code(), "PROCESS_TERMINATED_IMMEDIATELY");
        EXPECT_NE(error.message().find("FATAL decode config: unknown field"), std::string::npos)
            << error.message();
    }
    EXPECT_FALSE(vpn.isConnected());
    // The configuration is written before the start, so it is there even though the process ended
    // at once.
    EXPECT_TRUE(configWritten());
    EXPECT_EQ(calls_, (std::vector<std::string>{"check_tun_driver", "start_vpn"}));  // no stop request
    const QStringList log = newMessages();
    EXPECT_FALSE(log.filter("[VpnService] VPN启动过程中出现错误: ChannelError(PROCESS_TERMINATED_IMMEDIATELY")
                     .isEmpty())
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains("  - 错误类型: ChannelError"));
    expectNotifiedAroundOperation(VpnAction::connecting);
}

// The timing carries this test: the crash at 300 has to fall between the manager's 150 ms
// stability wait and the first poll at 3000 / 5 = 600 ms. Changing either wait can turn this into
// the immediate-exit case or into a successful first poll.
TEST_F(VpnServiceTest, StatusThatNeverTurnsTrueFailsAfterTenPolls) {
    // Survives the manager's stability wait, then ends before the first poll.
    setMode("crash-after 300 0");
    VpnService& vpn = env_.services().vpn();
    newMessages();
    try {
        waitTask(vpn.connect(), 30s);  // ten polls of 600 ms
        FAIL() << "connect must fail";
    } catch (const AppException& error) {
        EXPECT_EQ(error.message(), "VPN服务启动失败，请检查配置或网络连接");
    }
    EXPECT_FALSE(vpn.isConnected());
    EXPECT_EQ(delays_, std::vector<std::chrono::milliseconds>(10, 3000ms));
    const QStringList polls = newMessages().filter("[VpnService] VPN状态验证 (");
    ASSERT_EQ(polls.size(), 10);
    // Polls are numbered from 0, so ten of them end with 9.
    for (int attempt = 0; attempt < 10; ++attempt) {
        EXPECT_EQ(
            polls[attempt],
            QStringLiteral("[VpnService] VPN状态验证 (%1): 实际状态=false, 当前状态=false").arg(attempt));
    }
    // The call above has moved the mark past these lines, so the whole log is read again here.
    const QStringList log = messages();
    EXPECT_TRUE(log.contains("[VpnService] VPN启动失败，状态回滚为断开"));
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "stop_vpn"), 0);
    expectNotifiedAroundOperation(VpnAction::connecting);
}

// Each start of sing-box gets a fresh control API secret, never one a file of an earlier run
// holds; and a control port that another user's program listens on fails the connection before
// anything starts, naming the port, with no secret sent there.
TEST_F(VpnServiceTest, StartGetsAFreshSecretAndRefusesAPortOfAnotherUser) {
    const std::string earlier(43, 'E');
    // Puts the old file exactly where connect writes its own, so a controller that took over an
    // existing secret would be caught by the comparison below.
    std::ofstream(root_ / "data" / "config.json")
        << R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9095","secret":")" << earlier
        << R"("}}})";
    VpnService& vpn = env_.services().vpn();
    waitTask(vpn.connect());
    lastPid_ = manager_->process_id();
    ASSERT_TRUE(vpn.isConnected());
    std::ifstream handed(root_ / "handed-config.json");
    const auto started = nlohmann::json::parse(handed, nullptr, false);
    ASSERT_TRUE(started.is_object());
    EXPECT_NE(started["experimental"]["clash_api"]["secret"], earlier);
    waitTask(vpn.disconnect());

    // Frees the port, which the listener of the other user needs next.
    api_.close();
    ForeignListener foreign(9095);
    if (!foreign.valid()) GTEST_SKIP() << "a listener of another user needs root";
    // Removes the copy left by the first connection; only then does a missing file at the end
    // prove that the launcher did not run again.
    fs::remove(root_ / "handed-config.json");
    calls_.clear();
    try {
        waitTask(vpn.connect());
        FAIL() << "connect must fail";
    } catch (const AppException& error) {
        EXPECT_TRUE(error.message().contains("127.0.0.1:9095")) << error.message().toStdString();
    }
    EXPECT_FALSE(vpn.isConnected());
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "start_vpn"), 0);
    EXPECT_FALSE(fs::exists(root_ / "handed-config.json"));
    EXPECT_TRUE(foreign.received().empty());
}

// sing-box's process may run for seconds before its start-up is through; the controller waits
// for its control API within the same status polls.
TEST_F(VpnServiceTest, ConnectWaitsUntilTheControlApiAnswers) {
    api_.close();
    beforeWait_ = [this] {
        // The hook runs before the third wait begins to sleep, so the API is up when that wait
        // ends. The probes after waits 1 and 2 find nothing, which gives the two "not yet" lines,
        // and the poll numbered 2 succeeds.
        if (delays_.size() == 3) {
            ASSERT_TRUE(api_.listen());
        }
    };
    VpnService& vpn = env_.services().vpn();
    newMessages();
    waitTask(vpn.connect());
    lastPid_ = manager_->process_id();
    EXPECT_TRUE(vpn.isConnected());
    EXPECT_EQ(delays_, std::vector<std::chrono::milliseconds>(3, 3000ms));
    // One accepted request means the controller stops probing as soon as it has an answer.
    EXPECT_EQ(api_.accepted, 1);
    EXPECT_EQ(api_.refused, 0) << "the probe did not carry the configuration's secret";
    const QStringList log = newMessages().filter("[VpnService]");
    EXPECT_EQ(log.filter("sing-box控制接口尚未响应，继续等待").size(), 2);
    EXPECT_TRUE(log.contains("[VpnService] VPN状态验证 (2): 实际状态=true, 当前状态=false"));
    EXPECT_TRUE(log.contains("[VpnService] VPN连接状态已更新为已连接"));
}

TEST_F(VpnServiceTest, ControlApiThatNeverAnswersFailsLikeAStatusThatNeverTurnsTrue) {
    api_.close();
    VpnService& vpn = env_.services().vpn();
    newMessages();
    try {
        // Ten probes of a control API that never answers take longer than the default bound.
        waitTask(vpn.connect(), 30s);
        FAIL() << "connect must fail";
    } catch (const AppException& error) {
        EXPECT_EQ(error.message(), "VPN服务启动失败，请检查配置或网络连接");
    }
    // The process outlives the failed connect, because the controller sends no stop. Recording its
    // id lets TearDown check that its own stop ends it.
    lastPid_ = manager_->process_id();
    EXPECT_FALSE(vpn.isConnected());
    EXPECT_EQ(delays_, std::vector<std::chrono::milliseconds>(10, 3000ms));
    const QStringList log = newMessages();
    // The process status is true at all ten polls, so the failure comes only from the silent
    // control API.
    EXPECT_EQ(log.filter("实际状态=true").size(), 10);
    EXPECT_TRUE(log.contains("[VpnService] VPN启动失败，状态回滚为断开"));
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "stop_vpn"), 0);
    expectNotifiedAroundOperation(VpnAction::connecting);
}

// A reply to "start_vpn" and what the caller should get for it: a mapped text, or the channel
// error as it was.
struct StartErrorCase {
    const char* name;
    const char* code;
    const char* message;
    const char* expected;  // nullptr: the channel error itself
};

class VpnServiceStartErrorTest : public VpnServiceTest,
                                 public ::testing::WithParamInterface<StartErrorCase> {};

TEST_P(VpnServiceStartErrorTest, MapsKnownCodesAndPassesOthersOn) {
    const StartErrorCase c = GetParam();
    // Only the start is answered here; the calls before it still reach the real manager. The case
    // is captured by value because the answer is kept in a map beyond this statement.
    answer("start_vpn", [c](MethodResult& r) { r.Error(c.code, c.message); });
    VpnService& vpn = env_.services().vpn();
    try {
        waitTask(vpn.connect());
        FAIL() << "connect must fail";
    } catch (const AppException& error) {
        // The type that arrives decides the branch, and each branch first checks that the case
        // wanted that type, so a mapping too many fails as clearly as one too few.
        ASSERT_NE(c.expected, nullptr) << "mapped unexpectedly: " << error.what();
        EXPECT_EQ(error.message(), QString::fromUtf8(c.expected));
    } catch (const ChannelError& error) {
        ASSERT_EQ(c.expected, nullptr) << "not mapped: " << error.what();
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), c.message);
    }
    EXPECT_FALSE(vpn.isConnected());
}

// Codes have to be compared whole: CONFIG_FILE_ERROR_V2 begins with a known code and must still
// pass through unmapped.
INSTANTIATE_TEST_SUITE_P(
    Codes, VpnServiceStartErrorTest,
    ::testing::Values(
        StartErrorCase{"service_start", "SERVICE_START_FAILED", "x",
                       "VPN服务启动失败，可能是配置文件版本不兼容或网络配置错误，请尝试重新获取配置"},
        StartErrorCase{"status_check", "SERVICE_STATUS_CHECK_FAILED", "x",
                       "VPN服务状态检查失败，请重试或重启应用"},
        StartErrorCase{"config_file", "CONFIG_FILE_ERROR", "x", "配置文件错误，请重新获取配置"},
        // The reply's code decides; a code named in the message is only text.
        StartErrorCase{"code_decides", "CONFIG_FILE_ERROR", "after SERVICE_START_FAILED",
                       "配置文件错误，请重新获取配置"},
        StartErrorCase{"code_in_message_only", "CONFIG_NOT_FOUND", "SERVICE_START_FAILED earlier", nullptr},
        StartErrorCase{"longer_code", "CONFIG_FILE_ERROR_V2", "x", nullptr},
        StartErrorCase{"config_not_found", "CONFIG_NOT_FOUND", "Configuration file not found", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- disconnect and toggle -------------------------------------------------------------

TEST_F(VpnServiceTest, FailingStopKeepsTheConnection) {
    VpnService& vpn = env_.services().vpn();
    waitTask(vpn.connect());
    lastPid_ = manager_->process_id();
    ASSERT_TRUE(vpn.isConnected());
    answer("stop_vpn", [](MethodResult& r) { r.Error("STOP_FAILED", "could not stop"); });
    states_.clear();
    newMessages();
    // A failed stop does not throw. The caller learns of it from isConnected, which stays true,
    // and from the log.
    waitTask(vpn.disconnect());  // completes normally
    EXPECT_TRUE(vpn.isConnected());
    expectNotifiedAroundOperation(VpnAction::disconnecting);
    const QStringList log = newMessages();
    const auto failed = log.indexOf("[VpnService] 断开VPN失败:");
    ASSERT_GE(failed, 0) << log.join('\n').toStdString();
    EXPECT_EQ(log.value(failed + 1), "  - 错误类型: ChannelError");
    EXPECT_EQ(log.value(failed + 2), "  - 错误信息: ChannelError(STOP_FAILED, could not stop)");
    EXPECT_EQ(log.last(), "[VpnService] 断开操作完成");
    EXPECT_TRUE(delays_.size() == 1);  // only the connect's poll: no wait after a failed stop
}

TEST_F(VpnServiceTest, ToggleWhileProcessingOnlyLogsTheSkip) {
    VpnService& vpn = env_.services().vpn();
    // The coroutine runs at once up to its first suspension, so the controller is already
    // processing when the call returns. The task is kept and awaited further down.
    auto connecting = vpn.connect();
    ASSERT_TRUE(vpn.isProcessing());
    const auto notified = states_.size();
    // Skips the first connect's own opening lines, so the opening line expected below can only
    // come from the toggle.
    newMessages();
    waitTask(vpn.toggle());
    EXPECT_EQ(newMessages(),
              (QStringList{"[VpnService] 开始连接VPN...", "[VpnService] VPN正在处理中，跳过连接请求"}));
    // A skipped request must not notify listeners, since nothing about the state has changed.
    EXPECT_EQ(states_.size(), notified);
    waitTask(vpn.disconnect());  // refused the same way
    EXPECT_EQ(newMessages(),
              (QStringList{"[VpnService] 开始断开VPN...", "[VpnService] VPN正在处理中，跳过断开请求"}));

    waitTask(std::move(connecting));
    lastPid_ = manager_->process_id();
    ASSERT_TRUE(vpn.isConnected());
    // Only the first request reached the manager.
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "start_vpn"), 1);
    waitTask(vpn.toggle());  // connected: toggle disconnects
    EXPECT_FALSE(vpn.isConnected());
    EXPECT_FALSE(processAlive(lastPid_));
}

TEST_F(VpnServiceTest, RequestsDuringStartUpAreRefused) {
    answer("get_vpn_status", [](MethodResult&) {});  // left unanswered until dropped
    // Restarts directly and not through makeController, which would wait for the very start-up
    // that this test needs to catch unfinished.
    env_.restart(controllerOptions([](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; }));
    VpnService& vpn = env_.services().vpn();
    ASSERT_TRUE(vpn.isProcessing());
    // Refused while the first status is outstanding: it returns without an exception, and the
    // missing "check_tun_driver" call shows that it got no further.
    waitTask(vpn.connect());
    EXPECT_FALSE(vpn.isConnected());
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "check_tun_driver"), 0);
    // The unanswered status reads as false once its reply object is gone.
    EXPECT_TRUE(spinUntil([&] { return !vpn.isProcessing(); }));
}

TEST_F(VpnServiceTest, PermissionQueryGivesTheClientsAnswer) {
    const QVariantMap permission = waitTask(env_.services().vpn().checkVpnPermission());
    EXPECT_EQ(permission, (QVariantMap{{"hasPermission", true}}));
    // The permission answer comes from the client side without a channel call, so it would be the
    // same whatever the manager says.
    EXPECT_TRUE(calls_.empty());
}

TEST(VpnActionTest, TextForm) {
    EXPECT_EQ(toString(VpnAction::idle), "VpnAction.idle");
    EXPECT_EQ(toString(VpnAction::connecting), "VpnAction.connecting");
    EXPECT_EQ(toString(VpnAction::disconnecting), "VpnAction.disconnecting");
}

}  // namespace

int main(int argc, char** argv) {
    // The manager's stop sweeps sing-box processes by name: in a PID namespace of its own the
    // sweep sees only this test's processes.
    // The network namespace keeps the control API stand-in's port to this test.
    const std::vector<std::string> namespaces = {"--pid", "--mount-proc", "--net"};
    // Runs before any Qt object exists, because the program is started anew with the same
    // arguments inside the namespaces.
    norvi_test::ReexecInPrivateNamespaces(argc, argv, namespaces);
    QCoreApplication app(argc, argv);
    if (norvi_test::InsidePrivateNamespaces(namespaces) &&
        QProcess::execute("ip", {"link", "set", "lo", "up"}) != 0) {
        std::fprintf(stderr, "cannot bring up lo in the test's network namespace\n");
        // Stops here because without lo the tests with the control API would fail later with far
        // less telling messages.
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
