// The composition root: what it builds, in which order, and how it takes it down again.
#include "app/services/app_services.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <optional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include "app/logging/logger_service.h"
#include "app/models/api_singbox_config_model.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/app_info_service.h"
#include "app/services/device_service.h"
#include "app/services/preferences_store.h"
#include "app/services/singbox_config_service.h"
#include "app/services/traffic_service.h"
#include "app/services/vpn_process_service.h"
#include "app/utils/app_paths.h"
#include "app/utils/errors.h"
#include "app/utils/main_thread_poster.h"
#include "host/channel/method_channel.h"
#include "host/platform/data_protection.h"
#include "tests/support/spin_until.h"
#include "tests/support/wait_task.h"

using namespace std::chrono_literals;

namespace {

using norvi::test::spinUntil;

const QStringList kBuilt = {"+LoggerService",     "+PreferencesStore",  "+AppInfoService",
                            "+AppConfigService",  "+ApiSingboxService", "+SingboxConfigService",
                            "+DeviceService",     "+TrafficService",    "+Messenger",
                            "+VpnProcessService", "+VpnManager",        "+VpnService"};
// The process manager first, then the reverse of the building order.
const QStringList kTornDown = {
    "-VpnManager",       "-VpnService",     "-VpnProcessService",    "-Messenger",
    "-TrafficService",   "-DeviceService",  "-SingboxConfigService", "-ApiSingboxService",
    "-AppConfigService", "-AppInfoService", "-PreferencesStore",     "-LoggerService"};

class AppServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        norvi::platform::SetDataProtectionKeyFile((dir_.path() + "/keys/data_protection.key").toStdString());
    }
    void TearDown() override { norvi::platform::SetDataProtectionKeyFile({}); }

    AppServices::Options options() {
        AppServices::Options options;
        options.installDirectory = dir_.path() + "/install";
        options.preferencesDirectory = dir_.path() + "/config";
        options.trace = [this](const QString& event) { trace_ << event; };
        return options;
    }

    QTemporaryDir dir_;
    QStringList trace_;
};

TEST_F(AppServicesTest, BuildsInOrderAndTearsDownInReverseEachTime) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        trace_.clear();
        {
            AppServices services(options());
            waitTask(LoggerService::init());
            EXPECT_EQ(waitTask(services.preferences().open()), &services.preferences());
            EXPECT_EQ(services.paths().installDirectory(), dir_.path() + "/install");

            // Each store writes into this set's preferences.
            waitTask(services.appConfig().init());
            waitTask(services.appConfig().setUsername(QStringLiteral("round%1").arg(round)));
            EXPECT_EQ(services.appConfig().username(), QStringLiteral("round%1").arg(round));

            // The process manager on the messenger answers the controller's start-up status.
            services.startProcessManager();
            VpnService& vpn = services.vpn();
            EXPECT_EQ(&services.vpn(), &vpn) << "built once";
            ASSERT_TRUE(spinUntil([&] { return !vpn.isProcessing(); }));
            EXPECT_FALSE(vpn.isConnected());
            EXPECT_EQ(trace_, kBuilt);
            trace_.clear();
        }
        EXPECT_EQ(trace_, kTornDown);
    }
}

TEST_F(AppServicesTest, ControllerIsBuiltOnlyWhenFirstUsed) {
    {
        AppServices services(options());
        EXPECT_FALSE(trace_.contains("+VpnService"));
    }
    EXPECT_FALSE(trace_.contains("-VpnService"));
    EXPECT_EQ(trace_.filter("-").size(), 10);
}

// A connect still waiting when the program ends runs to its end before the controller goes: its
// remaining waits are cut short, and nothing it touches has been destroyed yet.
TEST_F(AppServicesTest, TeardownLetsARunningConnectFinishFirst) {
    norvi::channel::Messenger messenger(MainThreadPoster());
    norvi::channel::MethodChannel channel(messenger, VpnProcessService::kChannelName);
    int statusCalls = 0;
    channel.SetMethodCallHandler(
        [&](const norvi::channel::MethodCall& call, std::unique_ptr<norvi::channel::MethodResult> result) {
            if (call.method_name() == "get_vpn_status") {
                ++statusCalls;
                result->Success(false);  // never comes up
            } else if (call.method_name() == "check_tun_driver") {
                result->Success(true);
            } else {
                result->Success();
            }
        });
    VpnProcessService process(messenger);

    AppServices::Options withController = options();
    withController.processService = &process;
    std::vector<std::chrono::milliseconds> waits;
    withController.vpnDelay = [&waits](std::chrono::milliseconds wait) {
        waits.push_back(wait);
        return QCoro::sleepFor(wait / 5);
    };
    std::optional<QCoro::Task<void>> connecting;
    QElapsedTimer clock;
    int notified = 0;
    {
        AppServices services(withController);
        waitTask(LoggerService::init());
        waitTask(services.appConfig().saveConfig("alice", "pw-123456", false));
        ApiSingboxConfigModel profile;
        profile.userId = "3f1c2b9e-0000-4000-8000-00000000abcd";
        profile.expirationTime = "2099-01-01 00:00:00";
        profile.servers = std::vector<ServerModel>{ServerModel{
            .address = "10.99.0.2", .port = 443, .protocol = "vless", .publicKey = "pk", .sni = "a.example"}};
        waitTask(services.apiSingbox().saveSingboxConfig(profile));

        VpnService& vpn = services.vpn();
        ASSERT_TRUE(spinUntil([&] { return !vpn.isProcessing(); }));
        QObject::connect(&vpn, &VpnService::changed, [&notified] { ++notified; });
        connecting.emplace(vpn.connect());
        ASSERT_TRUE(spinUntil([&] { return !waits.empty(); })) << "connect never reached its status polls";
        ASSERT_FALSE(connecting->isReady());
        notified = 0;
        clock.start();
        trace_.clear();
        // Leaving the scope ends the program's services while the connect waits.
    }
    EXPECT_EQ(notified, 0) << "a controller being torn down tells no one";
    // One poll was under way (600 ms here); the nine after it neither wait nor run.
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(waits.size(), 1u);
    // The start-up status only: once shut down the controller asks the host nothing more (in the
    // program the process manager has left the channel by then).
    EXPECT_EQ(statusCalls, 1);
    ASSERT_TRUE(connecting->isReady());
    EXPECT_EQ(trace_.first(), "-VpnService");
    try {
        waitTask(std::move(*connecting));
        FAIL() << "the cut-short connect must report failure";
    } catch (const AppException& error) {
        EXPECT_EQ(error.message(), "VPN服务启动失败，请检查配置或网络连接");
    }
}

}  // namespace
