// The traffic panel's totals against a real sing-box, started by the real process manager for
// the real controller. sing-box runs without a TUN inbound here: the launcher in the install
// directory ignores the controller's configuration and starts sing-box with a mixed inbound and
// the control API on loopback ports of this test. Runs in its own PID namespace.
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gmock/gmock.h>
#include <qcoro/qcorotimer.h>

#include "app/components/traffic_panel.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/app_services.h"
#include "app/services/traffic_service.h"
#include "app/services/vpn_service.h"
#include "app/utils/traffic_format.h"
#include "host/vpn_manager/vpn_manager.h"
#include "tests/app/support/fixed_control_api.h"
#include "tests/app/support/test_ui_services.h"
#include "tests/support/screenshot.h"
#include "tests/support/spin_until.h"
#include "tests/support/store_test_environment.h"
#include "tests/support/wait_task.h"

namespace {

using norvi::test::spinUntil;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Port 0 makes the system choose an unused port. The probe stops listening when it goes out of
// scope, so the number returned can be bound by sing-box, or left with no listener where a test
// needs a control API that cannot be reached.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// An HTTP server on loopback that answers every request with `size` bytes.
class BulkServer : public QTcpServer {
public:
    explicit BulkServer(int size) : body_(size, 'x') {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n")) return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body_.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body_);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    QByteArray body_;
};

// Sets up an environment whose VPN controller starts the launcher script, which in turn becomes
// the real sing-box. A test connects through the controller, can send HTTP traffic through the
// mixed inbound, and checks the panel's totals, labels, timer and log lines; the panel's figures
// come from sing-box's control API through TrafficService.
class TrafficPanelSingBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path singBox =
            fs::path(qEnvironmentVariable("NORVI_TEST_BIN_DIR").toStdString()) / "data" / "sing-box-amd64";
        ASSERT_TRUE(fs::exists(singBox))
            << "real sing-box missing at " << singBox << " (run scripts/bootstrap)";
        const fs::path data = fs::path(env.installDir().toStdString()) / "data";
        fs::create_directories(data);

        // The controller waits for the control API where its own config.json names it (port
        // 9095, with the fresh secret it wrote for this start), so sing-box's API listens there
        // with that secret: the launcher copies it into the loopback configuration.
        controlPort = 9095;
        mixedPort = freePort();
        const QString config = env.root() + "/loopback-config.json";
        // This is a template: @SECRET@ stays in it until the launcher fills it in and writes the
        // result to loopback-config.json, because the secret is new for each start.
        const QString pattern = env.root() + "/loopback-config.in";
        QFile file(pattern);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(
                       R"({"log":{"level":"warn"},)"
                       R"("inbounds":[{"type":"mixed","tag":"in","listen":"127.0.0.1","listen_port":%1}],)"
                       R"("outbounds":[{"type":"direct","tag":"direct"}],)"
                       R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:%2",)"
                       R"("secret":"@SECRET@"}}})")
                       .arg(mixedPort)
                       .arg(controlPort)
                       .toUtf8());
        file.close();
        const fs::path launcher = data / "sing-box-amd64";
        // The script takes the secret from the file named by its third argument, so it must be
        // started with run, -c and the file, and the file must have no space between "secret": and
        // its value. The characters matched have no special meaning in the second sed's
        // replacement. exec turns the shell into sing-box, so the process the manager started is
        // sing-box itself and signals reach it. The stream is a temporary that closes at the end
        // of the statement, before the script can be run.
        std::ofstream(launcher)
            << "#!/bin/sh\n"
            << "secret=$(sed -n 's/.*\"secret\":\"\\([A-Za-z0-9_-]*\\)\".*/\\1/p' \"$3\")\n"
            << "sed \"s/@SECRET@/$secret/\" '" << pattern.toStdString() << "' > '" << config.toStdString()
            << "'\n"
            << "exec '" << singBox.string() << "' run -c '" << config.toStdString() << "'\n";
        fs::permissions(launcher, fs::perms::owner_all);

        // The account and a server profile are saved before the process manager starts and before
        // a test connects. The expiry in 2099 keeps the profile from running out while the test is
        // in use.
        waitTask(env.services().appConfig().saveConfig("alice", "pw-123456", false));
        ApiSingboxConfigModel profile;
        profile.userId = "3f1c2b9e-2222-4000-8000-00000000abcd";
        profile.expirationTime = "2099-01-01 00:00:00";
        profile.servers = std::vector<ServerModel>{ServerModel{
            .address = "10.87.1.2", .port = 443, .protocol = "vless", .publicKey = "pk", .sni = "a.example"}};
        waitTask(env.services().apiSingbox().saveSingboxConfig(profile));

        manager = &env.services().startProcessManager();
        VpnService& vpn = env.services().vpn();
        // Waits for the work the service does at its start to end, so a test's connect does not
        // run into it.
        ASSERT_TRUE(spinUntil([&] { return !vpn.isProcessing(); }, 10000ms));
        // This names the file the launcher writes, not the template, so the traffic service uses
        // the same port and secret as the running sing-box.
        controlApi = std::make_unique<ControlApiSource>(ControlApiSource::fromFile(config));
        traffic = std::make_unique<TrafficService>(*controlApi);
    }
    // A test may end while still connected, as the failed-sample test below does; the connection
    // is closed here while the services still exist.
    void TearDown() override {
        if (env.services().vpn().isConnected()) waitTask(env.services().vpn().disconnect());
    }

    // The service is passed in so that a test can give the panel one that fails. The panel samples
    // with it, so it must live until the panel is gone; the panel itself belongs to window.
    TrafficPanel* makePanel(TrafficService& service) {
        TrafficPanel::Options options;
        options.samplePeriod = 250ms;
        ui.emplace(env.services(), &service);
        auto* panel = new TrafficPanel(*(*ui), options, &window);
        panel->setGeometry(16, 16, 368, 210);
        window.resize(400, 240);
        window.show();
        return panel;
    }
    QString shown(const char* name) const { return window.findChild<QLabel*>(name)->text(); }
    int timers(const TrafficPanel* panel) const {
        return panel->findChildren<QTimer*>("trafficTimer").size();
    }
    // Reads the whole log so far, so counts add up over a test; a line matches when the text
    // directly follows the panel's tag.
    QStringList panelLog(const QString& part) const {
        return QString::fromUtf8(env.logFiles()).split('\n').filter("[TrafficPanel] " + part);
    }

    // Fetches `url` through sing-box's mixed inbound.
    void fetchThroughSingBox(const QUrl& url) {
        QNetworkAccessManager network;
        network.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), mixedPort));
        QNetworkReply* reply = network.get(QNetworkRequest(url));
        // The wait must keep the event loop running, since BulkServer answers on this same thread.
        // A failed assertion here leaves this helper, not the test that called it.
        ASSERT_TRUE(spinUntil([&] { return reply->isFinished(); }, 15000ms));
        ASSERT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        received += reply->readAll().size();
        reply->deleteLater();
    }

    // The controller's status polls run ten times faster than in the product.
    StoreTestEnvironment env{
        AppServices::Options{.vpnDelay = [](std::chrono::milliseconds wait) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(wait / 10);
        }}};
    VpnManager* manager = nullptr;
    std::unique_ptr<ControlApiSource> controlApi;
    std::unique_ptr<TrafficService> traffic;
    std::optional<TestUiServices> ui;  // made with the panel; outlives it
    quint16 controlPort = 0;
    quint16 mixedPort = 0;
    qint64 received = 0;
    // Declared last and so destroyed first: the panel, its child, goes before ui, the traffic
    // service and env.
    QWidget window;
};

TEST_F(TrafficPanelSingBoxTest, SamplesWhileConnectedAndResetsOnDisconnect) {
    VpnService& vpn = env.services().vpn();
    TrafficPanel* panel = makePanel(*traffic);
    EXPECT_EQ(panel->trafficTimer(), nullptr) << "not connected: no sampling";
    EXPECT_EQ(shown("uploadTotal"), QStringLiteral("0B"));

    waitTask(vpn.connect());
    ASSERT_TRUE(vpn.isConnected());
    ASSERT_TRUE(manager->running());
    ASSERT_NE(panel->trafficTimer(), nullptr) << "sampling starts on the controller's notification";
    EXPECT_TRUE(panel->trafficTimer()->isActive());
    EXPECT_EQ(panel->trafficTimer()->interval(), 250);
    EXPECT_EQ(panelLog("✅ 流量数据获取已启动").size(), 1);
    EXPECT_GE(panelLog("VPN状态变化，当前状态: true").size(), 1);

    // More notifications while connected keep the one timer.
    QTimer* timer = panel->trafficTimer();
    for (int i = 0; i < 5; ++i) emit vpn.changed();
    EXPECT_EQ(panel->trafficTimer(), timer);
    EXPECT_EQ(timers(panel), 1);
    EXPECT_EQ(panelLog("✅ 流量数据获取已启动").size(), 1);

    // Traffic through sing-box moves the totals the panel shows.
    BulkServer bulk(300 * 1024);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/bulk").arg(bulk.serverPort()));
    // The panel's totals change when it samples, every 250 ms, so a fetch can be over before they
    // move. The condition therefore fetches again at each check until a download of 307200 bytes
    // and some upload have been seen.
    ASSERT_TRUE(spinUntil(
        [&] {
            fetchThroughSingBox(url);
            return panel->downloadTotal() >= 300 * 1024 && panel->uploadTotal() > 0;
        },
        30000ms))
        << "download " << panel->downloadTotal() << " upload " << panel->uploadTotal();
    const qint64 firstDownload = panel->downloadTotal();
    EXPECT_EQ(shown("downloadTotal"), TrafficFormat::formatBytes(panel->downloadTotal()));
    EXPECT_EQ(shown("uploadTotal"), TrafficFormat::formatBytes(panel->uploadTotal()));
    EXPECT_NE(shown("downloadTotal"), QStringLiteral("0B"));
    saveScreenshot(&window, QStringLiteral("traffic_panel_sampling"));
    fetchThroughSingBox(url);
    // The total is cumulative, so one more fetch must raise it by at least the body's 307200
    // bytes; headers and earlier fetches may add more, hence the comparison with >=.
    ASSERT_TRUE(spinUntil([&] { return panel->downloadTotal() >= firstDownload + 300 * 1024; }, 10000ms))
        << "the totals keep moving: " << panel->downloadTotal();
    EXPECT_EQ(timers(panel), 1);

    waitTask(vpn.disconnect());
    EXPECT_FALSE(vpn.isConnected());
    EXPECT_EQ(panel->trafficTimer(), nullptr);
    EXPECT_EQ(panel->uploadTotal(), 0);
    EXPECT_EQ(panel->downloadTotal(), 0);
    EXPECT_EQ(shown("uploadTotal"), QStringLiteral("0B"));
    EXPECT_EQ(shown("downloadTotal"), QStringLiteral("0B"));
    EXPECT_GE(panelLog("VPN状态变化，当前状态: false").size(), 1);
    // 600 ms spans two periods of 250 ms, so a timer still running would have sampled again and
    // could have brought a total back.
    QTest::qWait(600);  // no tick after the stop
    EXPECT_EQ(panel->downloadTotal(), 0);
    saveScreenshot(&window, QStringLiteral("traffic_panel_after_disconnect"));
}

TEST_F(TrafficPanelSingBoxTest, FailedSamplesAreLoggedAndKeepTheTotals) {
    VpnService& vpn = env.services().vpn();
    waitTask(vpn.connect());
    ASSERT_TRUE(vpn.isConnected());
    // A panel made while connected starts sampling at once; its service reaches no control API.
    ControlApiSource nowhere = fixedControlApi(freePort());
    TrafficService closed(nowhere);
    TrafficPanel* panel = makePanel(closed);
    ASSERT_NE(panel->trafficTimer(), nullptr);
    // Two failures are needed: the second shows that the timer ticked again after the first.
    ASSERT_TRUE(spinUntil([&] { return panelLog("❌ 获取流量数据失败: ").size() >= 2; }, 10000ms));
    EXPECT_EQ(panel->uploadTotal(), 0);
    EXPECT_TRUE(panel->trafficTimer()->isActive()) << "sampling goes on after a failure";
    // closed is a local while window is a fixture member, so without this the panel would outlive
    // its service.
    delete panel;  // before the service it samples with
}

}  // namespace
