// The process manager with the real sing-box and the product's own configuration document (TUN
// with auto_route) while traffic flows through the tunnel: a stop lets sing-box remove its
// routing itself, and a sing-box that ended without its clean-up (killed with the host or on
// its own) has its routing removed by the host. Runs only inside network, PID and mount
// namespaces the program makes for itself (as root), with a veth pair as the default route;
// nothing reaches the machine's own network.
#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <cstdio>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include "app/singbox_config/singbox.h"
#include "connection_loop_posix.h"
#include "tests/app/support/lab_profile.h"
#include "tests/app/support/private_namespaces.h"
#include "tests/support/store_test_environment.h"
#include "vpn_test_support.h"

namespace norvi::vpn::testing {
namespace {

using std::chrono::milliseconds;

const std::vector<std::string> kNamespaces = {"--net", "--pid", "--mount-proc"};
const std::string kSingBoxName = "sing-box-amd64";
// Through the tunnel: the IPv6 documentation prefix, and with IPv6 off a TEST-NET-2 address;
// both exist only inside this namespace, where sing-box's outbound finds no server.
const std::string kTunnelDest6 = "2001:db8::10";
const std::string kTunnelDest4 = "198.51.100.10";
// Beside the tunnel: an address on the veth pair's IPv6 network (not one of this host's own).
const std::string kDirectDest6 = "2001:db8:87::99";

// Output of a command line of the test's own (fixed texts only).
std::string Capture(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    return output;
}

// Whether every thread of `pid` has ended. A killed multi-threaded program shows its first
// thread as a zombie while the others still tear down (sing-box closing its tunnel under
// traffic), and until they are done its parent cannot see it end.
bool AllThreadsEnded(std::uint32_t pid) {
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
            line[close + 2] != 'X')
            return false;
    }
    return true;
}

int RunCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The rules at sing-box's priorities (9000..9010) and the routes of its table (2022), both
// families, as `ip` shows them.
std::vector<std::string> SingBoxRouting() {
    std::vector<std::string> found;
    for (const std::string family : {"-4", "-6"}) {
        std::istringstream rules(Capture("ip " + family + " rule show"));
        for (std::string line; std::getline(rules, line);) {
            const long priority = std::strtol(line.c_str(), nullptr, 10);
            if (priority >= 9000 && priority <= 9010) found.push_back(family + " rule " + line);
        }
        std::istringstream routes(Capture("ip " + family + " route show table all"));
        for (std::string line; std::getline(routes, line);) {
            if (line.find("table 2022") != std::string::npos) found.push_back(family + " route " + line);
        }
    }
    return found;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "\n  " + line;
    return text;
}

// Whether the routing has a way to `address` (a UDP connect sends nothing; an unreachable rule
// fails it at once).
bool Routable(const std::string& address6) {
    platform::ScopedFd fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(9);
    ::inet_pton(AF_INET6, address6.c_str(), &to.sin6_addr);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

// The namespace's network, made once for all tests of the program: a veth pair as the default
// route (sing-box's interface detection wants one) and a resolver address of this namespace.
bool SetUpNetworkOnce() {
    static bool ready = false;
    if (ready) return true;
    // A fresh network namespace has only lo; anything else would be the machine's own.
    const std::string links = Capture("ip -o link show | grep -v ': lo:'");
    EXPECT_EQ(links, "") << "not in a fresh network namespace";
    if (!links.empty()) return false;
    for (const std::string command :
         {"ip link set lo up", "ip link add nv0 type veth peer name nv1", "ip addr add 10.87.1.1/24 dev nv0",
          "ip addr add 10.87.1.2/24 dev nv1", "ip link set nv0 up", "ip link set nv1 up",
          "ip -6 addr add 2001:db8:87::1/64 dev nv0 nodad", "ip route add default via 10.87.1.2 dev nv0"}) {
        EXPECT_EQ(RunCommand(command), 0) << command;
        if (::testing::Test::HasFailure()) return false;
    }
    // sing-box's start-up lookups go to an address of this namespace, not the machine's
    // resolver; the mount is private to the test's mount namespace.
    const fs::path resolv = fs::temp_directory_path() / "norvi-netns-resolv.conf";
    std::ofstream(resolv) << "nameserver 10.87.1.2\n";
    EXPECT_EQ(RunCommand("mount --bind " + resolv.string() + " /etc/resolv.conf"), 0);
    ready = !::testing::Test::HasFailure();
    return ready;
}

class VpnManagerNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        NORVI_NEEDS(norvi_test::InsidePrivateNamespaces(kNamespaces),
                    "needs root: it runs sing-box with a TUN device inside its own namespaces");
        ASSERT_TRUE(fs::exists("/dev/net/tun")) << "/dev/net/tun is missing";
        ASSERT_TRUE(SetUpNetworkOnce());
        const auto built = BuiltInstallDir();
        ASSERT_TRUE(built.has_value()) << "NORVI_TEST_BIN_DIR is not set";
        const fs::path sing_box = *built / "data" / kSingBoxName;
        ASSERT_TRUE(fs::exists(sing_box))
            << "real sing-box missing at " << sing_box << " (run scripts/bootstrap)";
        install_dir_ = env_.installDir().toStdString();
        fs::create_directories(install_dir_ / "data");
        fs::copy_file(sing_box, install_dir_ / "data" / kSingBoxName);
        AdoptOrphans();
        ASSERT_EQ(Joined(SingBoxRouting()), "");
    }

    // The product's document for a one-server profile; `strict_route` as the test needs it.
    std::string WriteProductConfig(bool enable_ipv6, bool strict_route) {
        const ApiSingboxConfigModel profile = norvi::test::labProfile();
        const QString path = waitTask(buildSingboxJsonFile(
            SingboxSectionBuilders::forProfile(profile, enable_ipv6), env_.services().paths()));
        std::ifstream in(path.toStdString());
        auto document = nlohmann::ordered_json::parse(in);
        in.close();
        EXPECT_EQ(document["log"], nlohmann::ordered_json::object())
            << "the product logs at sing-box's default";
        EXPECT_EQ(document["inbounds"][0]["type"], "tun");
        EXPECT_EQ(document["inbounds"][0]["auto_route"], true);
        document["inbounds"][0]["strict_route"] = strict_route;
        std::ofstream(path.toStdString()) << document.dump();
        return path.toStdString();
    }

    VpnManager::Options ManagerOptions() {
        VpnManager::Options options;
        options.install_directory = install_dir_;
        options.line_observer = recorder_.Observer();
        return options;
    }

    // Starts sing-box and waits until its TUN routing is in place.
    void StartTunnel(VpnManager& manager, const std::string& config) {
        const MethodReply reply = StartVpn(manager, config);
        ASSERT_TRUE(reply.IsSuccess()) << reply.ToDebugString();
        ASSERT_TRUE(WaitUntil([] { return SingBoxRouting().size() >= 9; }, milliseconds(30000)))
            << "sing-box set up no routing:" << Joined(SingBoxRouting());
    }

    std::vector<std::string> RemovedLines() const {
        std::vector<std::string> removed;
        for (const auto& text : recorder_.LogTexts()) {
            if (text.rfind("Removed routing left by sing-box", 0) == 0) removed.push_back(text);
        }
        return removed;
    }

    StoreTestEnvironment env_;
    fs::path install_dir_;
    LineRecorder recorder_;
};

// Ten stops while connections go through the tunnel: sing-box ends through its own exit path
// each time, and has removed its rules and routes itself.
TEST_F(VpnManagerNetnsTest, StopsWhileTrafficFlowsLeaveNoRouting) {
    const std::string config = WriteProductConfig(/*enable_ipv6=*/true, /*strict_route=*/false);
    VpnManager manager(ManagerOptions());
    for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        StartTunnel(manager, config);
        recorder_.Clear();
        {
            ConnectionLoop connections(kTunnelDest6, 80);
            ASSERT_TRUE(WaitUntil([&] { return connections.opened() >= 20; }, milliseconds(10000)))
                << "no connections through the tunnel: " << connections.attempts() << " attempts";
            EXPECT_TRUE(Call(manager, "stop_vpn").IsSuccess());
        }
        std::string ended;
        for (const auto& text : recorder_.LogTexts()) {
            if (text.rfind("Managed process ended: ", 0) == 0) ended += text;
        }
        EXPECT_EQ(ended, "Managed process ended: exit status 0");
        EXPECT_EQ(Joined(RemovedLines()), "") << "sing-box should have removed its routing itself";
        EXPECT_EQ(Joined(SingBoxRouting()), "");
    }
}

// sing-box killed while traffic flows (strict_route: with IPv6 off, a rule makes every IPv6
// destination unreachable): one status query finds it gone and removes its routing, and a
// destination beside the tunnel is reachable again.
TEST_F(VpnManagerNetnsTest, StatusAfterSingBoxWasKilledRemovesItsRouting) {
    const std::string config = WriteProductConfig(/*enable_ipv6=*/false, /*strict_route=*/true);
    VpnManager manager(ManagerOptions());
    StartTunnel(manager, config);
    ASSERT_FALSE(Routable(kDirectDest6)) << "strict_route makes IPv6 unreachable while the tunnel is up";
    const std::uint32_t pid = manager.process_id();
    {
        ConnectionLoop connections(kTunnelDest4, 80);
        ASSERT_TRUE(WaitUntil([&] { return connections.opened() >= 20; }, milliseconds(10000)));
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        ASSERT_TRUE(WaitUntil([&] { return !ProcessRuns(pid, kSingBoxName) && AllThreadsEnded(pid); },
                              milliseconds(5000)));
    }

    const MethodReply status = Call(manager, "get_vpn_status");
    EXPECT_TRUE(status.IsSuccess() && status.value == EncodableValue(false)) << status.ToDebugString();
    EXPECT_EQ(Joined(SingBoxRouting()), "");
    EXPECT_TRUE(Routable(kDirectDest6));
    EXPECT_FALSE(RemovedLines().empty()) << "what was removed is logged";
    EXPECT_TRUE(Call(manager, "stop_vpn").IsSuccess());
}

// The host killed while traffic flows: the next front end's start-up (without a manager, as
// norvictl does it) leaves no routing of sing-box behind.
TEST_F(VpnManagerNetnsTest, KilledHostLeavesNoRoutingAfterTheNextStartUp) {
    const std::string config = WriteProductConfig(/*enable_ipv6=*/true, /*strict_route=*/false);
    const fs::path host = TestProgram("vpn_host_child");
    ASSERT_TRUE(fs::exists(host)) << host;
    // Whether sing-box still gets through its own clean-up varies (it may die writing into the
    // pipe its dead host held): a few rounds.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        recorder_.Clear();
        OutputPipe output;
        std::error_code error;
        ASSERT_TRUE(output.Create(error)) << error.message();
        ChildProcess host_process;
        ASSERT_EQ(host_process.Start(host, {install_dir_.string(), config}, "", output, error),
                  ChildProcess::StartError::kNone)
            << error;
        output.CloseWriteEnd();
        // Its output carries its log lines too; the status line is "STARTED <pid>" or "FAILED ...".
        std::string text;
        char buffer[512];
        auto status_line = [&text] {
            for (const char* marker : {"STARTED ", "FAILED "}) {
                const auto at = text.find(marker);
                if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                    return text.substr(at, text.find('\n', at) - at);
                }
            }
            return std::string();
        };
        while (status_line().empty()) {
            const std::ptrdiff_t n = output.Read(buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string line = status_line();
        ASSERT_EQ(line.rfind("STARTED ", 0), 0u) << text;
        const auto singbox_pid = static_cast<std::uint32_t>(std::stoul(line.substr(8)));
        ASSERT_TRUE(WaitUntil([] { return SingBoxRouting().size() >= 9; }, milliseconds(30000)));
        {
            ConnectionLoop connections(kTunnelDest6, 80);
            ASSERT_TRUE(WaitUntil([&] { return connections.opened() >= 20; }, milliseconds(10000)));
            host_process.Kill();
            ASSERT_TRUE(host_process.WaitForExit(milliseconds(5000)));
            host_process.Close();
            ASSERT_TRUE(
                WaitUntil([&] { return !ProcessRuns(singbox_pid, kSingBoxName); }, milliseconds(10000)))
                << "sing-box outlived its host";
            ReapIfChild(singbox_pid);
        }
        const std::vector<std::string> left = SingBoxRouting();
        std::printf("routing left after the host was killed:%s\n", Joined(left).c_str());

        VpnManager::ClearTunnelLeftovers(ManagerOptions());
        EXPECT_EQ(Joined(SingBoxRouting()), "");
        EXPECT_EQ(RemovedLines().size(), left.size());
    }
}

// /proc/PID/stat field 4.
std::uint32_t ParentOf(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    std::uint32_t parent = 0;
    fields >> state >> parent;
    return parent;
}

// A host running as a user starts a sing-box that carries a file capability (a stand-in here,
// no TUN): the kernel clears its parent-death signal and makes it non-dumpable, so neither that
// signal nor its executable's path finds it. Killing the host still ends it; when whatever
// watched for the host's death is killed too, the next status finds it by its record and ends it;
// when only that watcher is killed, the living host's next status ends it.
TEST_F(VpnManagerNetnsTest, CappedSingBoxEndsWithItsHostOrAtTheNextStatus) {
    constexpr uid_t kUser = 65534;
    const fs::path host = TestProgram("vpn_host_child");
    const fs::path install = fs::temp_directory_path() / ("norvi-capped-" + std::to_string(::getpid()));
    const fs::path sing_box = install / "data" / kSingBoxName;
    const fs::path run = install / "run";
    fs::create_directories(sing_box.parent_path());
    fs::create_directories(run);
    fs::copy_file(TestProgram("fake_sing_box"), sing_box);
    std::ofstream(install / "silent.json") << "silent\n";
    ASSERT_EQ(
        RunCommand("chmod -R a+rX " + install.string() + " && setcap cap_net_admin+ep " + sing_box.string()),
        0);
    ASSERT_EQ(::chown(run.c_str(), kUser, kUser), 0);
    fs::permissions(run, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    std::uint32_t pid = 0;
    const auto restore = qScopeGuard([&] {
        if (pid != 0 && ProcessRuns(pid, kSingBoxName)) ::kill(static_cast<pid_t>(pid), SIGKILL);
        ::unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(install);
    });
    const fs::path ask_status = install / "ask-status";
    auto as_user = [&](const std::string& last, OutputPipe& output, ChildProcess& process) {
        std::error_code error;
        ASSERT_TRUE(output.Create(error)) << error.message();
        ASSERT_EQ(process.Start("/usr/bin/setpriv",
                                {"--reuid=65534", "--regid=65534", "--clear-groups", host.string(),
                                 install.string(), last, ask_status.string()},
                                "", output, error),
                  ChildProcess::StartError::kNone)
            << error;
        output.CloseWriteEnd();
    };

    enum class Killed { kHost, kHostAndGuard, kGuard };
    for (const Killed killed : {Killed::kHost, Killed::kHostAndGuard, Killed::kGuard}) {
        SCOPED_TRACE(killed == Killed::kHost           ? "host killed"
                     : killed == Killed::kHostAndGuard ? "host and guard killed"
                                                       : "guard killed");
        OutputPipe output;
        ChildProcess host_process;
        as_user((install / "silent.json").string(), output, host_process);
        const std::string line = HostStatusLine(output);
        ASSERT_EQ(line.rfind("STARTED ", 0), 0u) << line;
        pid = static_cast<std::uint32_t>(std::stoul(line.substr(8)));
        ASSERT_TRUE(ProcessRuns(pid, kSingBoxName));
        {
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
            ASSERT_NE(text.find("CapEff:\t0000000000001000"), std::string::npos)
                << "the stand-in does not hold its file capability: " << text;
        }
        if (killed != Killed::kHost) {
            ASSERT_EQ(::kill(static_cast<pid_t>(ParentOf(pid)), SIGKILL), 0);
            std::this_thread::sleep_for(milliseconds(500));
            ASSERT_TRUE(ProcessRuns(pid, kSingBoxName)) << "the parent-death signal ended it after all";
        }
        if (killed == Killed::kGuard) {
            // The host lives on; its next status finds the guard gone and ends what it guarded.
            std::ofstream(ask_status) << "status\n";
            const std::string status = HostStatusLine(output);
            EXPECT_NE(status.find("false"), std::string::npos) << status;
            EXPECT_FALSE(ProcessRuns(pid, kSingBoxName)) << "sing-box outlived its guard unwatched";
            fs::remove(ask_status);
        }
        host_process.Kill();
        ASSERT_TRUE(host_process.WaitForExit(milliseconds(5000)));
        host_process.Close();
        if (killed == Killed::kHost) {
            EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(pid, kSingBoxName); }, milliseconds(10000)))
                << "sing-box outlived its host";
        } else if (killed == Killed::kHostAndGuard) {
            OutputPipe status_output;
            ChildProcess status_process;
            as_user("--status", status_output, status_process);
            const std::string status = HostStatusLine(status_output);
            EXPECT_NE(status.find("false"), std::string::npos) << status;
            EXPECT_FALSE(ProcessRuns(pid, kSingBoxName)) << "the status did not end the orphan";
            status_process.WaitForExit(milliseconds(5000));
            status_process.Close();
        }
        ReapIfChild(pid);
    }
}

// While a sing-box that is not ours runs, the routing may be its own: it stays, and why is
// logged; once that one is gone it is removed.
TEST_F(VpnManagerNetnsTest, RoutingStaysWhileAnotherSingBoxRuns) {
    for (const std::string command :
         {"ip -4 rule add priority 9000 lookup 2022", "ip -6 rule add priority 9000 unreachable"}) {
        ASSERT_EQ(RunCommand(command), 0) << command;
    }
    const fs::path elsewhere = env_.root().toStdString() + "/elsewhere";
    fs::create_directories(elsewhere);
    const fs::path foreign = elsewhere / "sing-box";
    fs::copy_file(TestProgram("fake_sing_box"), foreign);
    std::ofstream(elsewhere / "foreign.json") << "silent\n";
    VpnManager manager(ManagerOptions());
    {
        StrayProcess other(foreign, (elsewhere / "foreign.json").string());
        ASSERT_TRUE(WaitUntil([&] { return ProcessRuns(other.pid(), "sing-box"); }, milliseconds(5000)));
        recorder_.Clear();
        EXPECT_FALSE(Call(manager, "get_vpn_status").value.AsBool());
        EXPECT_EQ(SingBoxRouting().size(), 2u);
        EXPECT_EQ(recorder_.CountLog("Routing at sing-box's rule priorities and table left in place: another "
                                     "sing-box runs (PID " +
                                     std::to_string(other.pid()) + ")"),
                  1);
    }
    EXPECT_FALSE(Call(manager, "get_vpn_status").value.AsBool());
    EXPECT_EQ(Joined(SingBoxRouting()), "");
    EXPECT_EQ(RemovedLines().size(), 2u);
}

}  // namespace
}  // namespace norvi::vpn::testing

int main(int argc, char** argv) {
    // Never outside namespaces of its own: the TUN routes would take over the machine.
    norvi_test::ReexecInPrivateNamespaces(argc, argv, norvi::vpn::testing::kNamespaces);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
