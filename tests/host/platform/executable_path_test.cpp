/*
 * Checks that the reported executable path is an existing file named after this test program, and
 * that the install directory is the folder holding it.
 */
#include "host/platform/executable_path.h"

#include <gtest/gtest.h>

using norvi::platform::ExecutablePath;
using norvi::platform::InstallDirectory;

TEST(ExecutablePath, NamesThisTestProgram) {
    const auto path = ExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_NE(path.filename().string().find("executable_path_test"), std::string::npos) << path;
}

TEST(ExecutablePath, InstallDirectoryIsItsFolder) {
    EXPECT_EQ(InstallDirectory(), ExecutablePath().parent_path());
    EXPECT_TRUE(std::filesystem::is_directory(InstallDirectory()));
}
