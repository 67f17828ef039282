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
        root_ = fs::temp_directory_path() / ("user_directories_test_" + std::to_string(getpid()));
        fs::create_directories(root_ / "opt");
    }
    void TearDown() override {
        fs::permissions(root_ / "opt", fs::perms::owner_all);
        fs::remove_all(root_);
    }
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
        EXPECT_EQ(probed, install);
        EXPECT_EQ(dirs.data, c.data);
        EXPECT_EQ(dirs.logs, c.logs);
    }
}

// The real probe, as an unprivileged user sees a 0555 install directory (root could write
// there regardless, so the check runs in a child that drops to nobody when we are root).
TEST_F(UserDirectoriesTest, ReadOnlyInstallDirectoryGoesToXdgForAnUnprivilegedUser) {
    const fs::path install = root_ / "opt";
    fs::permissions(install, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(root_, fs::perms::all);
    const ScopedEnv home_env("HOME", (root_ / "home").string());
    const ScopedEnv data_env("XDG_DATA_HOME", std::nullopt);
    const ScopedEnv state_env("XDG_STATE_HOME", std::nullopt);

    std::ofstream(root_ / "file") << "not a folder";
    fs::permissions(root_ / "file", fs::perms::owner_read);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        const UserDirectories readonly = UserDirectoriesFor(install);
        const UserDirectories writable = UserDirectoriesFor(root_);  // 0777
        // Missing or a plain file: stays in place, so creating data/ fails as it did before.
        const UserDirectories missing = UserDirectoriesFor(root_ / "absent");
        const UserDirectories file = UserDirectoriesFor(root_ / "file");
        const bool ok = readonly.data == root_ / "home/.local/share/norvi-assistant/data" &&
                        readonly.logs == root_ / "home/.local/state/norvi-assistant/logs" &&
                        writable.data == root_ / "data" && writable.logs == root_ / "logs" &&
                        missing.data == root_ / "absent/data" && file.logs == root_ / "file/logs";
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not drop to uid 65534; 1: wrong directories";
}
