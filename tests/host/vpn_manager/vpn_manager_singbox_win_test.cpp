// The process channel with the real sing-box.exe, on a configuration without TUN (a mixed inbound
// and the control API on loopback), so it runs under wine too, which has no WinTun driver.
#include <chrono>
#include <string>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include "host/platform/scoped_handle_win.h"
#include "host/vpn_manager/vpn_manager.h"
#include "host_child_win.h"
#include "vpn_test_support.h"

namespace norvi::vpn::testing {
namespace {

using norvi::platform::ScopedHandle;
using std::chrono::milliseconds;

// SetUp installs the program under the base name "sing-box-amd64", which has to give this same
// file name, since the process checks search for it.
const std::string kSingBoxName = "sing-box-amd64.exe";
// Goes into the configuration and into the Authorization header, so the two have to stay the same
// value.
const std::string kSecret = "windows-test-secret";

// Go programs since Go 1.22 take their random bytes from bcryptprimitives.dll, which wine 8 lacks:
// the tests' stand-in goes into the system folder where there is none (never on Windows itself).
void ProvideProcessPrng() {
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    const fs::path target = fs::path(system) / L"bcryptprimitives.dll";
    // With an error code the file calls report a failure instead of throwing, so a system folder
    // that cannot be written does not end the test here.
    std::error_code ec;
    if (!fs::exists(target, ec))
        fs::copy_file(TestProgram("bcryptprimitives").replace_extension(".dll"), target, ec);
}

std::string ControlApiConfig(int proxy_port, int api_port) {
    return R"({"log":{"level":"info"},"inbounds":[{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":)" +
           std::to_string(proxy_port) +
           R"(}],"outbounds":[{"type":"direct","tag":"direct"}],"experimental":{"clash_api":{"external_controller":"127.0.0.1:)" +
           std::to_string(api_port) + R"(","secret":")" + kSecret + R"("}}})";
}

// One HTTP/1.0 GET on loopback; the whole answer, or empty when nothing answered.
std::string HttpGet(int port, const std::string& path, const std::string& secret) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Stays empty when the connection is refused, which is what the polling callers test for.
    std::string answer;
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // HTTP/1.0 without keep-alive makes the server close the connection after its answer, and
        // that close is what ends the reading loop below.
        std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
        // An empty secret leaves the header out altogether, which is how the refused request is
        // made.
        if (!secret.empty()) request += "Authorization: Bearer " + secret + "\r\n";
        request += "\r\n";
        ::send(s, request.data(), static_cast<int>(request.size()), 0);
        char buffer[4096];
        int n = 0;
        // recv gives 0 when the server has closed and a negative value on an error; both end the
        // loop, and what was read so far is kept.
        while ((n = ::recv(s, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::closesocket(s);
    return answer;
}

class RealSingBoxWinTest : public ::testing::Test {
protected:
    // Winsock has to be started before the first socket call in HttpGet. One start for the suite
    // is matched by one clean-up.
    static void SetUpTestSuite() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    }
    static void TearDownTestSuite() { ::WSACleanup(); }

    void SetUp() override {
        const auto dir = BuiltInstallDir();
        ASSERT_TRUE(dir.has_value()) << "NORVI_TEST_BIN_DIR is not set";
        const fs::path built = *dir / "data" / kSingBoxName;
        NORVI_NEEDS(fs::exists(built), "sing-box for Windows is missing at " + built.string() +
                                           " (scripts/test-windows builds it)");
        // Has to come before any start of sing-box, which looks for the library when it runs.
        ProvideProcessPrng();
        install_.InstallAs(built, "sing-box-amd64");
    }

    // The configuration, written into data/; its full path, as the client gives it.
    std::string WriteConfig(int api_port) {
        // The proxy takes the port next to the API port, for example 20001 for 20000, so a retry
        // with a new random port moves both.
        return install_.WriteConfig(ControlApiConfig(api_port + 1, api_port));
    }

    TempInstallDir install_;
};

TEST_F(RealSingBoxWinTest, StartsAnswersOnItsControlApiAndStopsGracefully) {
    // Outlives the manager declared below it, whose observer writes into this recorder.
    LineRecorder recorder;
    VpnManager::Options options;
    options.install_directory = install_.root();
    options.line_observer = recorder.Observer();
    VpnManager manager(options);

    MethodReply reply;
    int api_port = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {  // a random port may be taken
        api_port = RandomPort();
        reply = StartVpn(manager, WriteConfig(api_port));
        if (reply.IsSuccess()) break;
    }
    ASSERT_TRUE(reply.IsSuccess()) << reply.ToDebugString();
    const std::uint32_t pid = manager.process_id();
    EXPECT_TRUE(ProcessRuns(pid, kSingBoxName));
    const MethodReply status = Call(manager, "get_vpn_status");
    EXPECT_TRUE(status.IsSuccess() && status.value == EncodableValue(true)) << status.ToDebugString();

    std::string answer;
    // A successful start does not yet mean that the API listens, so the request is repeated. The
    // lambda keeps the last answer for the checks below; if nothing came, it is empty and they
    // fail.
    WaitUntil([&] { return !(answer = HttpGet(api_port, "/version", kSecret)).empty(); },
              milliseconds(10000));
    // The expected status line carries HTTP/1.0 because the request was made with that version.
    EXPECT_EQ(answer.rfind("HTTP/1.0 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("\"version\""), std::string::npos) << answer;
    // The same request without the secret must be refused, which shows that the answer above was
    // due to the header.
    const std::string refused = HttpGet(api_port, "/version", "");
    EXPECT_EQ(refused.rfind("HTTP/1.0 401", 0), 0u) << refused;

    EXPECT_TRUE(Call(manager, "stop_vpn").IsSuccess());
    EXPECT_FALSE(manager.running());
    // The pid may take up to 5 seconds to leave the process list, while the snapshot after it is
    // taken once and must already be free of the name.
    EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(pid, kSingBoxName); }, milliseconds(5000)));
    std::vector<ProcessEntry> processes;
    std::error_code error;
    ASSERT_TRUE(SnapshotProcesses(processes, error)) << error.message();
    for (const auto& p : processes) EXPECT_NE(p.name, kSingBoxName) << "left running: " << p.pid;
    // With nothing running the query still succeeds and carries false; it is not an error.
    const MethodReply after = Call(manager, "get_vpn_status");
    EXPECT_TRUE(after.IsSuccess() && after.value == EncodableValue(false)) << after.ToDebugString();
}

// The host killed as a crash or Task Manager would: the job's kill-on-close ends sing-box.
TEST_F(RealSingBoxWinTest, KilledHostLeavesNoSingBoxBehind) {
    const int api_port = RandomPort();
    // The host is a process of its own, so that killing it leaves the test running.
    HostChild host(install_.root(), WriteConfig(api_port));
    ASSERT_TRUE(host.started()) << "CreateProcessW failed: " << ::GetLastError();
    const std::string line = host.ReadVerdict();
    ASSERT_EQ(line.rfind("STARTED ", 0), 0u) << line;
    const auto pid = static_cast<DWORD>(std::stoul(line.substr(8)));
    // Opened before the kill: the handle stays tied to this process even if its pid is given out
    // again. SYNCHRONIZE is needed for the wait and PROCESS_TERMINATE for the clean-up below.
    ScopedHandle sing_box(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
    ASSERT_TRUE(sing_box.valid()) << "sing-box " << pid << " is not running";
    // An answer proves that sing-box is fully at work when its host dies, not still starting.
    EXPECT_TRUE(
        WaitUntil([&] { return !HttpGet(api_port, "/version", kSecret).empty(); }, milliseconds(10000)))
        << "the control API never answered";

    ASSERT_TRUE(host.Kill());
    // Returns WAIT_OBJECT_0 as soon as the process has ended and WAIT_TIMEOUT after 10 seconds.
    const DWORD waited = ::WaitForSingleObject(sing_box.get(), 10000);
    EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "sing-box outlived the killed host";
    if (waited != WAIT_OBJECT_0) ::TerminateProcess(sing_box.get(), 1);  // leave nothing behind
    EXPECT_FALSE(ProcessRuns(pid, kSingBoxName));
}

}  // namespace
}  // namespace norvi::vpn::testing
