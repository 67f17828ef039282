#include "host/platform/single_instance.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "host/platform/executable_path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#include <unistd.h>

#include <sys/wait.h>
#endif

namespace {

using norvi::platform::SingleInstanceLock;

std::string UniqueName() {
    return "NorviTest_" + std::to_string(std::random_device{}());
}

// Runs the probe fixture in a separate process; its exit code says whether the lock was free.
int ProbeInOtherProcess(const std::string& name) {
    auto probe = norvi::platform::InstallDirectory() / "single_instance_probe";
#ifdef _WIN32
    probe.replace_extension(".exe");
    // cmd.exe strips the outer quotes of the whole line.
    const std::string command = "\"\"" + probe.string() + "\" " + name + "\"";
    return std::system(command.c_str());
#else
    const int status = std::system(("'" + probe.string() + "' " + name).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        // Keep the test's locks away from a client that may run for this user.
        char dir[] = "/tmp/norvi-single-instance-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        runtime_dir_ = dir;
        ::setenv("XDG_RUNTIME_DIR", dir, 1);
#endif
    }
    void TearDown() override {
        norvi::platform::ReleaseSingleInstance();
        if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_);
    }
    std::string runtime_dir_;
};

TEST_F(SingleInstanceTest, SecondHolderOfTheSameNameIsRefusedUntilTheFirstEnds) {
    const std::string name = UniqueName();
    {
        SingleInstanceLock first(name);
        EXPECT_TRUE(first.IsFirstInstance());
        SingleInstanceLock second(name);
        EXPECT_FALSE(second.IsFirstInstance());
        SingleInstanceLock other(name + "_other");
        EXPECT_TRUE(other.IsFirstInstance());
    }
    SingleInstanceLock again(name);
    EXPECT_TRUE(again.IsFirstInstance());
}

TEST_F(SingleInstanceTest, CheckKeepsTheLockUntilReleased) {
    EXPECT_TRUE(norvi::platform::CheckSingleInstance());
    EXPECT_FALSE(norvi::platform::CheckSingleInstance());
    EXPECT_FALSE(SingleInstanceLock().IsFirstInstance());
    norvi::platform::ReleaseSingleInstance();
    EXPECT_TRUE(norvi::platform::CheckSingleInstance());
}

TEST_F(SingleInstanceTest, AnotherProcessSeesTheLockAndGetsItAfterRelease) {
    const std::string name = UniqueName();
    {
        SingleInstanceLock held(name);
        ASSERT_TRUE(held.IsFirstInstance());
        EXPECT_EQ(ProbeInOtherProcess(name), 3);
    }
    EXPECT_EQ(ProbeInOtherProcess(name), 0);
}

TEST_F(SingleInstanceTest, EndpointIsPerUserAndNamedAfterTheLock) {
    const std::string name = UniqueName();
    const std::string endpoint = norvi::platform::SingleInstanceEndpoint(name);
    ASSERT_FALSE(endpoint.empty());
    EXPECT_NE(endpoint.find(name), std::string::npos);
    EXPECT_NE(endpoint, norvi::platform::SingleInstanceEndpoint(name + "_other"));
#ifdef _WIN32
    EXPECT_EQ(endpoint.find('\\'), std::string::npos);  // a pipe name has no folders
#else
    // Inside the private runtime directory, so no other user can listen there first.
    EXPECT_EQ(endpoint.rfind(runtime_dir_ + "/", 0), 0u) << endpoint;
    EXPECT_TRUE(norvi::platform::SingleInstanceEndpoint("a/b").empty());
#endif
}

#ifndef _WIN32
// The lock and the activation socket belong in a folder only this user may change: a runtime
// folder of another user, or one others may write to, is not used.
TEST_F(SingleInstanceTest, RuntimeFolderOfAnotherUserOrWritableByOthersIsNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
    const std::string name = UniqueName();
    struct Case {
        const char* name;
        uid_t owner;
        std::filesystem::perms perms;
    };
    for (const Case& c : {Case{"another user's", 65534, std::filesystem::perms::owner_all},
                          Case{"writable by others", 0, std::filesystem::perms::all}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::permissions(runtime_dir_, c.perms);
        ASSERT_EQ(::chown(runtime_dir_.c_str(), c.owner, c.owner), 0);
        const std::string endpoint = norvi::platform::SingleInstanceEndpoint(name);
        EXPECT_NE(endpoint.rfind(runtime_dir_ + "/", 0), 0u) << endpoint;
    }
}
#endif

#ifndef _WIN32
TEST_F(SingleInstanceTest, NoWindowToActivateOutsideWindows) {
    EXPECT_FALSE(norvi::platform::ActivateExistingWindow());
}
#endif

}  // namespace
