// A real connection: the controller writes the configuration, the host side starts the real
// sing-box with its TUN inbound, the traffic sample is read from sing-box's control API, and
// the disconnect leaves no sing-box behind. Runs only inside network and PID namespaces that
// the program makes for itself (as root), with a veth pair as the default route for sing-box's
// interface detection; nothing reaches the machine's own network.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotimer.h>

#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/control_api_source.h"
#include "app/services/singbox_config_service.h"
#include "app/services/traffic_service.h"
#include "app/services/vpn_process_service.h"
#include "app/services/vpn_service.h"
#include "app/utils/app_paths.h"
#include "app/utils/main_thread_poster.h"
#include "host/vpn_manager/vpn_manager.h"
#include "tests/app/support/lab_profile.h"
#include "tests/app/support/private_namespaces.h"
#include "tests/support/needs.h"
#include "tests/support/store_test_environment.h"
#include "tests/support/wait_task.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kNamespaces = {"--net", "--pid", "--mount-proc"};

// Runs a command and returns its exit code; its output goes to the test's output.
int run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Process ids whose name (comm) starts with "sing-box".
std::vector<int> singBoxProcesses() {
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto open = text.find('(');
        const auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = text.substr(open + 1, close - open - 1);
        const char state = close + 2 < text.size() ? text[close + 2] : '?';
        if (comm.rfind("sing-box", 0) == 0 && state != 'Z') found.push_back(std::stoi(name));
    }
    return found;
}

// Network interfaces of this namespace besides the ones the test made (/proc/net is per
// namespace; /sys/class/net would show the machine's).
QStringList otherInterfaces() {
    QFile file("/proc/net/dev");
    if (!file.open(QIODevice::ReadOnly)) return {"<cannot read /proc/net/dev>"};
    QStringList names;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0) continue;
        const QString name = QString::fromUtf8(line.left(colon)).trimmed();
        if (name != "lo" && name != "nv0" && name != "nv1") names << name;
    }
    return names;
}

class VpnServiceNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        NORVI_NEEDS(norvi_test::InsidePrivateNamespaces(kNamespaces),
                    "needs root: it runs sing-box with a TUN device inside its own namespaces");
        ASSERT_TRUE(QFile::exists("/dev/net/tun")) << "/dev/net/tun is missing";
        ASSERT_TRUE(singBoxProcesses().empty()) << "a sing-box already runs in the fresh namespace";
        // A fresh network namespace has nothing but lo; anything else means the machine's own.
        ASSERT_TRUE(otherInterfaces().isEmpty())
            << "not in a fresh network namespace: " << otherInterfaces().join(' ').toStdString();
        // A default route over a veth pair, inside this namespace only.
        for (const QStringList& args :
             {QStringList{"link", "set", "lo", "up"},
              QStringList{"link", "add", "nv0", "type", "veth", "peer", "name", "nv1"},
              QStringList{"addr", "add", "10.87.1.1/24", "dev", "nv0"},
              QStringList{"addr", "add", "10.87.1.2/24", "dev", "nv1"},
              QStringList{"link", "set", "nv0", "up"}, QStringList{"link", "set", "nv1", "up"},
              QStringList{"-6", "addr", "add", "2001:db8:87::1/64", "dev", "nv0", "nodad"},
              QStringList{"route", "add", "default", "via", "10.87.1.2", "dev", "nv0"}}) {
            ASSERT_EQ(run("ip", args), 0) << "ip " << args.join(' ').toStdString();
        }
        // Name lookups (sing-box's NTP start-up) go to an address of this namespace, not to the
        // machine's resolver; the mount is private to the test's mount namespace.
        const QString resolv = env_.root() + "/resolv.conf";
        QFile resolvFile(resolv);
        ASSERT_TRUE(resolvFile.open(QIODevice::WriteOnly));
        resolvFile.write("nameserver 10.87.1.2\n");
        resolvFile.close();
        ASSERT_EQ(run("mount", {"--bind", resolv, "/etc/resolv.conf"}), 0);

        const fs::path singBox =
            fs::path(qEnvironmentVariable("NORVI_TEST_BIN_DIR").toStdString()) / "data" / "sing-box-amd64";
        ASSERT_TRUE(fs::exists(singBox))
            << "real sing-box missing at " << singBox << " (run scripts/bootstrap)";
        fs::create_directories(fs::path(env_.installDir().toStdString()) / "data");
        fs::copy_file(singBox, fs::path(env_.installDir().toStdString()) / "data" / "sing-box-amd64");

        waitTask(env_.services().appConfig().saveConfig("alice", "pw-123456", false));
        const ApiSingboxConfigModel profile = norvi::test::labProfile();
        waitTask(env_.services().apiSingbox().saveSingboxConfig(profile));
    }

    void TearDown() override {
        // The next test of this program starts from a namespace with nothing but lo again.
        if (!norvi_test::InsidePrivateNamespaces(kNamespaces)) return;
        run("umount", {"/etc/resolv.conf"});
        run("ip", {"link", "del", "nv0"});
    }

    // The program's own wiring (the process manager on the services' messenger, real waits), the
    // controller's start-up status read.
    VpnService& startController() {
        env_.services().startProcessManager();
        VpnService& vpn = env_.services().vpn();
        QElapsedTimer clock;
        clock.start();
        while (vpn.isProcessing() && clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(vpn.isProcessing());
        return vpn;
    }

    // One sample, or the connection failure's text.
    std::optional<TrafficData> sampleOnce(QString* failure) {
        try {
            return waitTask(env_.services().traffic().getCurrentTrafficData());
        } catch (const TrafficConnectionError& error) {
            *failure = QString::fromUtf8(error.what());
            return std::nullopt;
        }
    }

    void disconnectAndCheckNothingIsLeft(VpnService& vpn) {
        waitTask(vpn.disconnect());
        EXPECT_FALSE(vpn.isConnected());
        EXPECT_FALSE(env_.services().processManager()->running());
        EXPECT_TRUE(singBoxProcesses().empty());
        env_.services().stopProcessManager();
    }

    StoreTestEnvironment env_;
};

TEST_F(VpnServiceNetnsTest, ConnectSampleAndDisconnectWithTheRealSingBox) {
    // The program's own wiring: the process manager on the services' messenger, the controller
    // with real waits (a real start is confirmed by the first status poll after 3 s).
    VpnManager& manager = env_.services().startProcessManager();
    VpnService& vpn = env_.services().vpn();
    QElapsedTimer clock;
    clock.start();
    while (vpn.isProcessing() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(vpn.isProcessing());
    ASSERT_FALSE(vpn.isConnected());

    waitTask(vpn.connect(), 30s);  // sing-box's start and the first 3 s poll
    EXPECT_TRUE(vpn.isConnected());
    ASSERT_TRUE(manager.running());

    // The written configuration has the TUN inbound and a control API secret.
    QFile configFile(env_.services().paths().dataDirectory() + "/config.json");
    ASSERT_TRUE(configFile.open(QIODevice::ReadOnly));
    const auto config = nlohmann::json::parse(configFile.readAll().toStdString());
    EXPECT_EQ(config["inbounds"][0]["type"], "tun");
    const std::string secret = config["experimental"]["clash_api"]["secret"];
    EXPECT_GE(secret.size(), 32u);
    EXPECT_EQ(singBoxProcesses().size(), 1u);

    // A sample from the control API with the secret; without it the API refuses. sing-box opens
    // the API only once its start-up is through, after its NTP lookup has timed out (10 s).
    std::optional<TrafficData> sample;
    QElapsedTimer apiClock;
    apiClock.start();
    for (int attempt = 0; apiClock.elapsed() < 40000 && !sample; ++attempt) {
        try {
            sample = waitTask(env_.services().traffic().getCurrentTrafficData(), 15s);
        } catch (const TrafficConnectionError& error) {
            std::fprintf(stderr, "control API not ready (attempt %d): %s\n", attempt, error.what());
            waitTask(QCoro::sleepFor(500ms));
        }
    }
    ASSERT_TRUE(sample.has_value());
    EXPECT_FALSE(otherInterfaces().isEmpty()) << "sing-box made no TUN interface";
    EXPECT_GE(sample->uploadTotal, 0);
    EXPECT_GE(sample->downloadTotal, 0);
    ControlApiSource noConfig = ControlApiSource::fromFile(env_.root() + "/no-such-config.json");
    TrafficService withoutSecret(noConfig);
    EXPECT_THROW(waitTask(withoutSecret.getCurrentTrafficData()), TrafficConnectionError);

    waitTask(vpn.disconnect(), 30s);
    EXPECT_FALSE(vpn.isConnected());
    EXPECT_FALSE(manager.running());
    EXPECT_TRUE(singBoxProcesses().empty());
    EXPECT_TRUE(otherInterfaces().isEmpty()) << otherInterfaces().join(' ').toStdString();
    env_.services().stopProcessManager();
}

// sing-box's start-up waits for its NTP lookup (no DNS answers in this namespace), so its TUN
// and control API come up seconds after its process runs: "connected" means the control API
// answers, so the first sample right after it already succeeds.
TEST_F(VpnServiceNetnsTest, FirstSampleRightAfterConnectSucceeds) {
    VpnService& vpn = startController();
    waitTask(vpn.connect(), 30s);
    ASSERT_TRUE(vpn.isConnected());
    QString failure;
    const std::optional<TrafficData> sample = sampleOnce(&failure);
    EXPECT_TRUE(sample.has_value()) << "first sample after connect failed: " << failure.toStdString();
    disconnectAndCheckNothingIsLeft(vpn);
}

// Writing config.json again while connected (norvictl config, a profile refresh) keeps the
// control API secret the running sing-box was started with.
TEST_F(VpnServiceNetnsTest, RewritingTheConfigurationWhileConnectedKeepsTheControlApi) {
    VpnService& vpn = startController();
    waitTask(vpn.connect(), 30s);
    ASSERT_TRUE(vpn.isConnected());
    QString failure;
    QElapsedTimer apiClock;
    apiClock.start();
    while (!sampleOnce(&failure) && apiClock.elapsed() < 40000) waitTask(QCoro::sleepFor(500ms));
    ASSERT_LT(apiClock.elapsed(), 40000) << "control API never answered: " << failure.toStdString();

    waitTask(env_.services().singboxConfig().refreshConfigFile());
    EXPECT_TRUE(sampleOnce(&failure).has_value())
        << "sample after the rewrite failed: " << failure.toStdString();
    EXPECT_TRUE(waitTask(env_.services().vpnProcess().getVpnStatus()));
    disconnectAndCheckNothingIsLeft(vpn);
}

}  // namespace

int main(int argc, char** argv) {
    // Never outside namespaces of its own: the TUN routes would take over the machine.
    norvi_test::ReexecInPrivateNamespaces(argc, argv, kNamespaces);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
