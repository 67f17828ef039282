/*
 * Checks where UserDirectoriesFor puts the data and logs folders: inside the install directory or
 * under the user's XDG folders. The first test passes in its own answer to whether the directory
 * is writable, so it covers the path rules alone. The second uses the built-in rule on real
 * folders with different owners and modes, and needs root to set them up. Both compare paths only,
 * and ScopedEnv undoes their HOME and XDG changes.
 */
#include "host/platform/user_directories.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace fs = std::filesystem;
using norvi::platform::UserDirectories;
using norvi::platform::UserDirectoriesFor;

namespace {

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied into a string because the pointer from getenv may stop being valid once the
        // variable is changed. An unset variable leaves old_ empty, which the destructor turns
        // back into unset.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class UserDirectoriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's
        // folders.
        root_ = fs::temp_directory_path() / ("user_directories_test_" + std::to_string(getpid()));
        fs::create_directories(root_ / "opt");
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

}  // namespace

TEST_F(UserDirectoriesTest, ChoosesInstallOrXdgFolders) {
    const fs::path install = root_ / "opt";
    struct Case {
        const char* name;
        bool writable;
        std::optional<std::string> data_home;
        std::optional<std::string> state_home;
        fs::path data;
        fs::path logs;
    };
    const fs::path home = root_ / "home";
    // nullopt unsets a variable, while "" sets it to an empty string. The last case shows that a
    // relative path and an empty one both fall back to the default under HOME.
    const Case cases[] = {
        {"writable install dir stays in place", true, "/x/share", "/x/state", install / "data",
         install / "logs"},
        {"read-only, XDG unset: defaults under HOME", false, std::nullopt, std::nullopt,
         home / ".local/share/norvi-assistant/data", home / ".local/state/norvi-assistant/logs"},
        {"read-only, XDG set", false, "/x/share", "/x/state", "/x/share/norvi-assistant/data",
         "/x/state/norvi-assistant/logs"},
        {"read-only, relative or empty XDG ignored", false, "rel/share", "",
         home / ".local/share/norvi-assistant/data", home / ".local/state/norvi-assistant/logs"},
    };
    const ScopedEnv home_env("HOME", home.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv data_env("XDG_DATA_HOME", c.data_home);
        const ScopedEnv state_env("XDG_STATE_HOME", c.state_home);
        fs::path probed;
        const UserDirectories dirs = UserDirectoriesFor(install, [&](const fs::path& p) {
            probed = p;
            return c.writable;
        });
        // The question is asked about the install directory itself, not about data or logs below
        // it.
        EXPECT_EQ(probed, install);
        EXPECT_EQ(dirs.data, c.data);
        EXPECT_EQ(dirs.logs, c.logs);
    }
}

// The real rule: whose the install directory is decides, not whether the user may write there.
// Each case runs in a child as the given user (root may write anywhere, so root needs the
// package's marker to keep its files out of the install directory).
TEST_F(UserDirectoriesTest, OwnershipOrThePackageMarkerDecidesWhereFilesGo) {
    fs::permissions(root_, fs::perms::all);
    const auto mode = [](const fs::path& p, fs::perms perms) { fs::permissions(p, perms); };
    const fs::perms r_x = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    for (const char* name : {"root_owned", "shared", "nobody_owned", "packaged", "packaged_nobody"}) {
        fs::create_directories(root_ / name);
    }
    mode(root_ / "root_owned", r_x);
    mode(root_ / "shared", fs::perms::all);  // 0777, root's
    if (::chown((root_ / "nobody_owned").c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root";
    mode(root_ / "nobody_owned", r_x);
    // The marker is empty, so its presence is what counts. "packaged" and "root_owned" have the
    // same owner and mode, yet as uid 0 only the second is used in place.
    std::ofstream(root_ / "packaged" / "system-install") << "";
    mode(root_ / "packaged", r_x);
    // This folder will belong to uid 65534, and the case for that user still expects the XDG
    // folders, so the marker outranks ownership.
    std::ofstream(root_ / "packaged_nobody" / "system-install") << "";
    ASSERT_EQ(::chown((root_ / "packaged_nobody").c_str(), 65534, 65534), 0);
    std::ofstream(root_ / "file") << "not a folder";
    const ScopedEnv home_env("HOME", (root_ / "home").string());
    const ScopedEnv data_env("XDG_DATA_HOME", std::nullopt);
    const ScopedEnv state_env("XDG_STATE_HOME", std::nullopt);

    struct Case {
        const char* install;
        uid_t uid;
        bool in_place;
    };
    const Case cases[] = {
        {"root_owned", 0, true},
        {"root_owned", 65534, false},
        {"shared", 65534, false},
        {"nobody_owned", 65534, true},
        {"nobody_owned", 0, false},
        {"packaged", 0, false},
        {"packaged", 65534, false},
        {"packaged_nobody", 65534, false},
        // Missing or a plain file: stays in place, so creating data/ fails as it did before.
        {"absent", 65534, true},
        {"file", 65534, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.install) + " as uid " + std::to_string(c.uid));
        const fs::path install = root_ / c.install;
        // Giving up root cannot be undone, so it happens in a child and the parent stays root for
        // the next case.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first: after setuid the process no longer has the right to change it.
            if (c.uid != 0 && (setgid(c.uid) != 0 || setuid(c.uid) != 0)) _exit(3);
            const UserDirectories dirs = UserDirectoriesFor(install);
            const bool ok = c.in_place ? dirs.data == install / "data" && dirs.logs == install / "logs"
                                       : dirs.data == root_ / "home/.local/share/norvi-assistant/data" &&
                                             dirs.logs == root_ / "home/.local/state/norvi-assistant/logs";
            // _exit skips destructors and exit handlers, so the child neither deletes the shared
            // folders nor goes on with the parent's tests.
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not change user; 1: wrong directories";
    }
}
