// The TUN-driver replies on Linux where the machine lacks what they need: a missing device
// node, and a process that may not create interfaces. Each case runs in a child process
// (a death-test child), which changes its own mounts or capabilities only.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sched.h>

#include "vpn_test_support.h"

namespace norvi::vpn::testing {
namespace {

// Ends the child: 0 when every check held, otherwise 1 with the failed checks on stderr.
class ChildChecks {
public:
    void Expect(bool ok, const std::string& what) {
        if (!ok) {
            std::fprintf(stderr, "check failed: %s\n", what.c_str());
            failed_ = true;
        }
    }
    [[noreturn]] void Finish() {
        std::fflush(stderr);
        std::_Exit(failed_ ? 1 : 0);
    }

private:
    bool failed_ = false;
};

void RequireRoot() {
    NORVI_NEEDS(::geteuid() == 0, "these cases need root (mount namespace, capabilities)");
}

[[noreturn]] void MissingDeviceNodeChild() {
    ChildChecks checks;
    // A private /dev/net without the tun node, seen by this child only.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/dev/net", "tmpfs", 0, nullptr) != 0) {
        std::perror("mount namespace");
        std::_Exit(2);
    }
    LineRecorder recorder;
    VpnManager::Options options;
    options.line_observer = recorder.Observer();
    VpnManager manager(options);
    const MethodReply check = Call(manager, "check_tun_driver");
    checks.Expect(check.IsSuccess() && check.value == EncodableValue(false),
                  "check answers false: " + check.ToDebugString());
    checks.Expect(recorder.CountLog("WinTun DLL not found at expected path") == 1,
                  "the missing node is logged");
    // The install runs modprobe; the node still does not appear in this private /dev/net.
    const MethodReply install = Call(manager, "install_wintun_driver");
    checks.Expect(install.IsError() && install.code == "WINTUN_INSTALL_FAILED" &&
                      install.message == "Failed to install WinTun driver",
                  "install fails: " + install.ToDebugString());
    checks.Expect(recorder.CountLog("Failed to install WinTun driver") == 1,
                  "the failed install is logged");
    checks.Finish();
}

TEST(TunDriverPosixDeathTest, MissingDeviceNodeFailsCheckAndInstall) {
    RequireRoot();
    if (IsSkipped() || HasFatalFailure()) return;
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(MissingDeviceNodeChild(), ::testing::ExitedWithCode(0), "");
}

[[noreturn]] void WithoutNetAdminChild() {
    ChildChecks checks;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) std::_Exit(2);
    data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
    if (::syscall(SYS_capset, &header, data) != 0) std::_Exit(3);

    LineRecorder recorder;
    VpnManager::Options options;
    options.line_observer = recorder.Observer();
    VpnManager manager(options);
    const MethodReply check = Call(manager, "check_tun_driver");
    checks.Expect(check.IsSuccess() && check.value == EncodableValue(false),
                  "check answers false: " + check.ToDebugString());
    checks.Expect(recorder.HasConsole("VpnManager: Failed to load WinTun DLL, error: 1"),
                  "the refusal carries EPERM");
    const MethodReply install = Call(manager, "install_wintun_driver");
    checks.Expect(install.IsError() && install.code == "WINTUN_INSTALL_FAILED",
                  "install fails: " + install.ToDebugString());
    checks.Finish();
}

TEST(TunDriverPosixDeathTest, WithoutNetAdminCapabilityTheDriverIsNotUsable) {
    RequireRoot();
    if (IsSkipped() || HasFatalFailure()) return;
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(WithoutNetAdminChild(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace norvi::vpn::testing
