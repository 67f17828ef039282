// The TUN-driver replies on Linux where the machine lacks what they need: a missing device
// node, and a process that may not create interfaces. Each case runs in a child process
// (a death-test child), which changes its own mounts or capabilities only.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>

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
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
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
    checks.Expect(recorder.CountLog("Failed to install WinTun driver") == 1, "the failed install is logged");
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

// A folder for a copy of the install that only root may change, as the package's is: beside this
// test program when root alone may change every folder above it, else in /var/lib (the helper
// would rightly be refused in a build tree under /tmp, which others may write to).
std::filesystem::path RootOnlyInstallFolder(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path();
    for (fs::path folder = beside;; folder = folder.parent_path()) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || info.st_uid != 0 ||
            (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return fs::path("/var/lib") / (name + std::to_string(::getpid()));
        if (folder == folder.parent_path()) return beside / (name + std::to_string(::getpid()));
    }
}

// A user install: this process may not create interfaces, so the TUN check asks whether the
// packaged sing-box holds CAP_NET_ADMIN as a file capability, and the install asks the
// elevated runner (pkexec in the package; a stand-in here) to run the capability helper.
[[noreturn]] void FileCapabilityChild() {
    ChildChecks checks;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) std::_Exit(2);
    data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
    if (::syscall(SYS_capset, &header, data) != 0) std::_Exit(3);

    namespace fs = std::filesystem;
    const fs::path install = RootOnlyInstallFolder("tun_file_cap_");
    const fs::path sing_box = install / "data" / "sing-box-amd64";
    const fs::path helper = install / "libexec" / "norvi-set-capability";
    fs::create_directories(sing_box.parent_path());
    fs::create_directories(helper.parent_path());
    fs::copy_file("/bin/true", sing_box);
    fs::copy_file("/bin/true", helper);
    auto setcap = [&](const std::string& caps) {
        if (caps == "-r") {  // setcap -r fails on a file without capabilities
            return ::removexattr(sing_box.c_str(), "security.capability") == 0 || errno == ENODATA ? 0 : 1;
        }
        const std::string command = "/sbin/setcap " + caps + " " + sing_box.string();
        return std::system(command.c_str()) == 0 ? 0 : 1;
    };

    VpnManager::Options options;
    options.install_directory = install;
    VpnManager manager(options);
    struct Case {
        const char* caps;  // set on sing-box before the check; "-r" removes them
        bool usable;
    };
    for (const Case& c : {Case{"-r", false}, Case{"cap_net_raw+ep", false}, Case{"cap_net_admin+p", false},
                          Case{"cap_net_admin,cap_net_raw+ep", true}}) {
        checks.Expect(setcap(c.caps) == 0, std::string("setcap ") + c.caps);
        const MethodReply check = Call(manager, "check_tun_driver");
        checks.Expect(check.IsSuccess() && check.value == EncodableValue(c.usable),
                      std::string("check with ") + c.caps + ": " + check.ToDebugString());
    }

    // The helpers run from their fixed folder only: this copy of the program's own helper is
    // never handed to the runner, although root alone may change it.
    std::vector<std::vector<std::string>> runs;
    setcap("-r");
    SetElevatedRunner([&](const std::vector<std::string>& argv) {
        runs.push_back(argv);
        return 1;
    });
    Call(manager, "install_wintun_driver");
    for (const auto& argv : runs) {
        checks.Expect(argv.empty() || fs::path(argv[0]).parent_path() != helper.parent_path(),
                      "the helper beside the program was run: " + (argv.empty() ? "" : argv[0]));
    }
    runs.clear();
    SetPrivilegedHelperDirectory(helper.parent_path());

    // Without the capability the install runs the helper through the runner, and only its
    // success makes the driver usable.
    for (const auto& [exit_code, grants] : {std::pair{1, false}, std::pair{0, true}}) {
        setcap("-r");
        SetElevatedRunner([&, exit_code, grants](const std::vector<std::string>& argv) {
            runs.push_back(argv);
            if (grants) setcap("cap_net_admin+ep");
            return exit_code;
        });
        const MethodReply install_reply = Call(manager, "install_wintun_driver");
        checks.Expect(
            install_reply.IsSuccess() == grants,
            "install, helper exit " + std::to_string(exit_code) + ": " + install_reply.ToDebugString());
    }
    checks.Expect(runs == std::vector<std::vector<std::string>>(2, {helper.string()}),
                  "the runner was asked twice for the helper alone");

    // The helper runs as root, so only one that root alone may change is run: a copy of the
    // program in a folder a user may write to must not have an administrator run that user's file.
    const fs::path real = helper.string() + ".real";
    struct Unsafe {
        const char* name;
        std::function<void()> make;
        std::function<void()> undo;
    };
    const Unsafe unsafe[] = {
        {"helper writable by others", [&] { fs::permissions(helper, fs::perms::all); },
         [&] {
             fs::permissions(helper, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
         }},
        {"helper of another user",
         [&] { checks.Expect(::chown(helper.c_str(), 65534, 65534) == 0, "chown"); },
         [&] { checks.Expect(::chown(helper.c_str(), 0, 0) == 0, "chown back"); }},
        {"folder writable by others", [&] { fs::permissions(helper.parent_path(), fs::perms::all); },
         [&] {
             fs::permissions(helper.parent_path(), fs::perms::owner_all | fs::perms::group_read |
                                                       fs::perms::group_exec | fs::perms::others_read |
                                                       fs::perms::others_exec);
         }},
        {"helper a link",
         [&] {
             fs::rename(helper, real);
             fs::create_symlink(real, helper);
         },
         [&] {
             fs::remove(helper);
             fs::rename(real, helper);
         }},
    };
    for (const Unsafe& u : unsafe) {
        setcap("-r");
        Call(manager, "check_tun_driver");  // lets go of the device the last install opened
        runs.clear();
        u.make();
        SetElevatedRunner([&](const std::vector<std::string>& argv) {
            runs.push_back(argv);
            setcap("cap_net_admin+ep");
            return 0;
        });
        const MethodReply refused = Call(manager, "install_wintun_driver");
        checks.Expect(runs.empty(), std::string(u.name) + ": the helper was run");
        checks.Expect(!refused.IsSuccess(), std::string(u.name) + ": the install reported success");
        u.undo();
    }
    setcap("cap_net_admin+ep");
    SetElevatedRunner(nullptr);
    SetPrivilegedHelperDirectory({});
    const MethodReply after = Call(manager, "check_tun_driver");
    checks.Expect(after.IsSuccess() && after.value == EncodableValue(true), "usable afterwards");
    fs::remove_all(install);
    checks.Finish();
}

TEST(TunDriverPosixDeathTest, UserInstallNeedsTheFileCapabilityOnSingBox) {
    RequireRoot();
    if (IsSkipped() || HasFatalFailure()) return;
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(FileCapabilityChild(), ::testing::ExitedWithCode(0), "");
}

// The package's sing-box is root:norvi-vpn 0750 with its capability: a user outside the group
// may not run it, and the install offers the helper that adds the user to the group instead of
// the capability helper; a user the group lists but whose login predates that is only told to
// log in again. Each case is a user (uid 65534) with its own groups and its own /etc/group.
[[noreturn]] void SingBoxGroupChild() {
    ChildChecks checks;
    namespace fs = std::filesystem;
    constexpr gid_t kGroup = 54321;
    const fs::path install = RootOnlyInstallFolder("tun_group_");
    const fs::path sing_box = install / "data" / "sing-box-amd64";
    fs::create_directories(sing_box.parent_path());
    fs::create_directories(install / "libexec");
    fs::copy_file("/bin/true", sing_box);
    for (const char* name : {"norvi-set-capability", "norvi-join-vpn-group"}) {
        fs::copy_file("/bin/true", install / "libexec" / name);
    }
    checks.Expect(::chown(sing_box.c_str(), 0, kGroup) == 0 && ::chmod(sing_box.c_str(), 0750) == 0, "chown");
    const std::string setcap = "/sbin/setcap cap_net_admin+ep " + sing_box.string();
    checks.Expect(std::system(setcap.c_str()) == 0, "setcap");
    const fs::path group_file = install / "group";

    struct Case {
        const char* name;
        bool in_group_now;  // the login carries the group
        bool listed;        // /etc/group names the user
        bool blocked;
        bool login_pending;
        bool usable;
        const char* helper_run;  // what the install asks the runner for ("" for nothing)
    };
    const Case cases[] = {
        {"outside the group", false, false, true, false, false, "norvi-join-vpn-group"},
        {"joined, login older", false, true, true, true, false, ""},
        {"in the group", true, true, false, false, true, ""},
    };
    for (const Case& c : cases) {
        {
            std::FILE* out = std::fopen(group_file.c_str(), "w");
            std::fprintf(out, "root:x:0:\nnogroup:x:65534:\nnorvi-vpn:x:%u:%s\n", kGroup,
                         c.listed ? "nobody" : "");
            std::fclose(out);
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ChildChecks user;
            const gid_t groups[] = {kGroup};
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(group_file.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0 ||
                // A TUN node the user may open (the machine's is root's only).
                ::mount("tmpfs", "/dev/net", "tmpfs", 0, "mode=755") != 0 ||
                ::mknod("/dev/net/tun", S_IFCHR | 0666, makedev(10, 200)) != 0 ||
                ::chmod("/dev/net/tun", 0666) != 0 || ::setgroups(c.in_group_now ? 1 : 0, groups) != 0 ||
                ::setgid(65534) != 0 || ::setuid(65534) != 0) {
                std::perror("user");
                std::_Exit(2);
            }
            const SingBoxGroupAccess access = SingBoxGroupFor(install);
            user.Expect(access.blocked == c.blocked, std::string(c.name) + ": blocked");
            user.Expect(access.login_pending == c.login_pending, std::string(c.name) + ": login pending");
            if (c.blocked) {
                user.Expect(access.group == "norvi-vpn" && access.user == "nobody",
                            std::string(c.name) + ": names " + access.group + " and " + access.user);
            }
            std::vector<std::string> runs;
            SetElevatedRunner([&](const std::vector<std::string>& argv) {
                runs.insert(runs.end(), argv.begin(), argv.end());
                return 0;
            });
            SetPrivilegedHelperDirectory(install / "libexec");
            VpnManager::Options options;
            options.install_directory = install;
            VpnManager user_manager(options);
            const MethodReply check = Call(user_manager, "check_tun_driver");
            user.Expect(check.IsSuccess() && check.value == EncodableValue(c.usable),
                        std::string(c.name) + ": check " + check.ToDebugString());
            if (!c.usable) {
                Call(user_manager, "install_wintun_driver");
                const std::vector<std::string> expected =
                    *c.helper_run ? std::vector<std::string>{(install / "libexec" / c.helper_run).string()}
                                  : std::vector<std::string>{};
                user.Expect(runs == expected, std::string(c.name) + ": the runner was asked for " +
                                                  (runs.empty() ? std::string("nothing") : runs[0]));
            }
            user.Finish();
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        checks.Expect(WIFEXITED(status) && WEXITSTATUS(status) == 0, std::string(c.name) + ": see above");
    }
    fs::remove_all(install);
    checks.Finish();
}

TEST(TunDriverPosixDeathTest, OnlyTheGroupMayRunTheCappedSingBox) {
    RequireRoot();
    if (IsSkipped() || HasFatalFailure()) return;
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(SingBoxGroupChild(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace norvi::vpn::testing
