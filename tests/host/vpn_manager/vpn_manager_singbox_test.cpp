// The process channel with the real sing-box (started without TUN, so no namespace is needed).
#include <chrono>

#include <gtest/gtest.h>

#include "connection_loop_posix.h"
#include "host/vpn_manager/vpn_manager.h"
#include "vpn_test_support.h"

namespace norvi::vpn::testing {
namespace {

using std::chrono::milliseconds;

// The same text serves as the file name under data/ and as the name looked up in the process list,
// so both checks depend on it matching the installed file exactly. Architectures other than arm64
// get the amd64 name.
const std::string kSingBoxName =
    "sing-box-" + std::string(SystemArchitecture() == "arm64" ? "arm64" : "amd64") + ExecutableSuffix();

// Runs sing-box out of the built install directory, while the configurations go into a separate
// temporary one.
class RealSingBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The optional is dereferenced only after the assertion. A fatal failure in SetUp also
        // keeps the test body from running, so the tests can rely on install_dir_ being set.
        const auto dir = BuiltInstallDir();
        ASSERT_TRUE(dir.has_value()) << "NORVI_TEST_BIN_DIR is not set";
        install_dir_ = *dir;
        NORVI_NEEDS(fs::exists(install_dir_ / "data" / kSingBoxName),
                    "the real sing-box is missing at " + (install_dir_ / "data" / kSingBoxName).string() +
                        " (run scripts/bootstrap, then build)");
        AdoptOrphans();
    }

    // Writes a loopback-only config on a fresh port.
    std::string WriteConfig() { return configs_.WriteConfig(LoopbackOnlyConfig(RandomPort())); }

    fs::path install_dir_;
    TempInstallDir configs_;
};

// A stop while sing-box handles connections and logs every step of them: it must end through
// its own clean-up (an exit status), not be cut short by a signal on the way out.
TEST_F(RealSingBoxTest, StartsReportsRunningAndStopsGracefully) {
    // Declared before the manager and therefore destroyed after it, so the observer still has its
    // recorder while the manager shuts down.
    LineRecorder recorder;
    VpnManager::Options options;
    options.install_directory = install_dir_;
    options.line_observer = recorder.Observer();
    VpnManager manager(options);
    HoldingListener target;
    ASSERT_NE(target.port(), 0);
    // An HTTP CONNECT asks the proxy for a tunnel to the listener above, and the empty line ends
    // the request head.
    const std::string request = "CONNECT 127.0.0.1:" + std::to_string(target.port()) +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(target.port()) + "\r\n\r\n";

    // The rounds share one manager, so a start that follows a completed stop is covered as well.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The log counts below are meant per round; without this the second round would count two
        // terminations.
        recorder.Clear();
        MethodReply reply;
        int port = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {  // a random port may be taken
            port = RandomPort();
            // The port is part of the configuration, so every attempt needs a newly written file.
            reply = StartVpn(manager, configs_.WriteConfig(LoopbackProductLogConfig(port)));
            if (reply.IsSuccess()) break;
        }
        ASSERT_TRUE(reply.IsSuccess()) << reply.ToDebugString();
        // Taken while sing-box runs, because the checks after the stop need the number of a
        // process the manager has let go.
        const std::uint32_t pid = manager.process_id();
        EXPECT_TRUE(ProcessRuns(pid, kSingBoxName));
        const MethodReply status = Call(manager, "get_vpn_status");
        EXPECT_TRUE(status.IsSuccess() && status.value == EncodableValue(true)) << status.ToDebugString();

        ConnectionLoop connections("127.0.0.1", port, request);
        // The stop must hit a sing-box that is really busy, hence at least 50 opened connections
        // first.
        ASSERT_TRUE(WaitUntil([&] { return connections.opened() >= 50; }, milliseconds(10000)))
            << "no connections through sing-box: " << connections.attempts() << " attempts";
        EXPECT_TRUE(Call(manager, "stop_vpn").IsSuccess());
        // Stopped only after stop_vpn has returned, so new connections keep coming during the
        // whole shutdown.
        connections.Stop();

        EXPECT_EQ(recorder.CountLog("Managed process terminated successfully"), 1)
            << "sing-box should end on its own after the termination request";
        // Joining the matching lines checks their number and their content at once: no line gives
        // an empty text, and two lines give a longer one, so neither equals the expected text.
        std::string ended;
        for (const auto& text : recorder.LogTexts()) {
            if (text.rfind("Managed process ended: ", 0) == 0) ended += text;
        }
        EXPECT_EQ(ended, "Managed process ended: exit status 0");
        EXPECT_FALSE(ProcessRuns(pid, kSingBoxName));
        std::vector<ProcessEntry> processes;
        std::error_code error;
        // This looks at the whole process list, so a process of this name started by someone else
        // on the machine fails the test too.
        ASSERT_TRUE(SnapshotProcesses(processes, error)) << error.message();
        for (const auto& p : processes) EXPECT_NE(p.name, kSingBoxName) << "left running: " << p.pid;
        EXPECT_FALSE(manager.running());
    }
}

// The manager lives in a separate host program here, because the host has to die without running
// any destructor. It starts sing-box, reports the pid on its output and is then killed.
TEST_F(RealSingBoxTest, KilledHostLeavesNoSingBoxBehind) {
    const fs::path host = TestProgram("vpn_host_child");
    ASSERT_TRUE(fs::exists(host)) << host;
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string line;
        OutputPipe output;
        ChildProcess host_process;
        for (int attempt = 0; attempt < 3; ++attempt) {
            // The previous attempt closed the write end of its pipe, so each attempt begins with a
            // new one.
            output = OutputPipe();
            std::error_code error;
            ASSERT_TRUE(output.Create(error)) << error.message();
            ASSERT_EQ(host_process.Start(host, {install_dir_.string(), WriteConfig()}, "", output, error),
                      ChildProcess::StartError::kNone)
                << error;
            // The host must be left as the holder of the write end; with a copy open here, reading
            // would not see the end of the output when the host exits.
            output.CloseWriteEnd();
            line = HostStatusLine(output);
            if (line.rfind("STARTED ", 0) == 0) break;
            // A host that failed to start sing-box is waited for and closed before the same object
            // starts the next one.
            host_process.WaitForExit(milliseconds(5000));
            host_process.Close();
        }
        ASSERT_EQ(line.rfind("STARTED ", 0), 0u) << line;
        // The prefix "STARTED " is 8 characters long, so "STARTED 4711" yields the pid 4711.
        const auto singbox_pid = static_cast<std::uint32_t>(std::stoul(line.substr(8)));
        // Without this check a sing-box that had already ended by itself would pass as one that
        // was cleaned up.
        ASSERT_TRUE(ProcessRuns(singbox_pid, kSingBoxName));

        host_process.Kill();
        ASSERT_TRUE(host_process.WaitForExit(milliseconds(5000)));
        host_process.Close();

        // The end of sing-box follows the death of the host with some delay, so it is polled for
        // up to 10 seconds.
        EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(singbox_pid, kSingBoxName); }, milliseconds(10000)))
            << "sing-box " << singbox_pid << " outlived its host";
        ReapIfChild(singbox_pid);
    }
}

}  // namespace
}  // namespace norvi::vpn::testing
