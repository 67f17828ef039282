// The process manager's waits run on the host thread: the UI thread's event loop keeps turning
// while a start holds the stability wait and a stop waits for a sing-box that ignores SIGTERM.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <optional>

#include <gtest/gtest.h>

#include "app/services/app_services.h"
#include "host/channel/messenger.h"
#include "tests/host/vpn_manager/vpn_test_support.h"

namespace norvi::vpn::testing {
namespace {

// Ticks every 50 ms on the UI thread and keeps the longest gap between two ticks.
class TickGauge {
public:
    TickGauge() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (clock_.isValid())
                longest_ = std::max(longest_, clock_.restart());
            else
                clock_.start();
        });
        timer_.start(50);
    }
    qint64 longest() const { return longest_; }
    // Turns the event loop until the gauge ticks, then forgets the gaps so far.
    void reset() {
        QEventLoop loop;
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
        loop.exec();
        longest_ = 0;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

// Sends one call through the messenger and turns the UI thread's event loop until its reply.
std::optional<MethodReply> CallThroughMessenger(norvi::channel::Messenger& messenger, MethodCall call,
                                                qint64& elapsed_ms) {
    std::optional<MethodReply> reply;
    QElapsedTimer clock;
    clock.start();
    messenger.InvokeMethod(VpnManager::kChannelName, std::move(call),
                           [&reply](MethodReply r) { reply = std::move(r); });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (reply || clock.elapsed() > 20000) loop.quit();
    });
    poll.start(10);
    loop.exec();
    elapsed_ms = clock.elapsed();
    return reply;
}

TEST(HostThreadTest, UiEventLoopKeepsTurningWhileTheHostWaits) {
    ASSERT_TRUE(fs::exists(TestProgram("fake_sing_box")));
    TempInstallDir dir;
    dir.InstallAs(TestProgram("fake_sing_box"), "sing-box-amd64");
    const std::string config = dir.WriteConfig("ignore-term");

    AppServices::Options options;
    options.installDirectory = QString::fromStdString(dir.root().string());
    options.preferencesDirectory = QString::fromStdString((dir.root() / "config").string());
    AppServices services(options);
    VpnManager& manager = services.startProcessManager();

    TickGauge gauge;
    gauge.reset();
    qint64 elapsed = 0;
    const auto started = CallThroughMessenger(
        services.messenger(), MethodCall("start_vpn", EncodableValue(EncodableMap{{"config_path", config}})),
        elapsed);
    ASSERT_TRUE(started && started->IsSuccess()) << (started ? started->ToDebugString() : "no reply");
    EXPECT_GE(elapsed, 1000) << "the start holds the host for the stability wait";
    EXPECT_LT(gauge.longest(), 250) << "the UI thread stalled during the start";
    ASSERT_TRUE(manager.running());

    gauge.reset();
    const auto stopped = CallThroughMessenger(services.messenger(), MethodCall("stop_vpn"), elapsed);
    ASSERT_TRUE(stopped && stopped->IsSuccess()) << (stopped ? stopped->ToDebugString() : "no reply");
    EXPECT_GE(elapsed, 3000) << "the stop waits for the sing-box that ignores SIGTERM";
    EXPECT_LT(gauge.longest(), 250) << "the UI thread stalled during the stop";
    EXPECT_FALSE(manager.running());
}

}  // namespace
}  // namespace norvi::vpn::testing
