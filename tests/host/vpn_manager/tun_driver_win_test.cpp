// The WinTun loader on Windows: which file is looked for, and the replies when it is missing
// or does not load.
#include <fstream>
#include <windows.h>

#include <gtest/gtest.h>

#include "host/vpn_manager/vpn_manager.h"
#include "vpn_test_support.h"

namespace norvi::vpn::testing {
namespace {

// Each test builds a VpnManager over a temporary install directory, sends it method calls through
// Call, and checks the reply together with the lines the manager reported. A test that needs a
// library puts it under wintun in that directory before it builds the manager. The cases go from
// looking for the file, through a missing and a damaged one, to a load that lasts until the
// manager is destroyed.
struct ArchitectureCase {
    const char* architecture;
    const char* file;
};

// The plain TEST_F cases share this parameterized fixture, but they have no parameter, so they
// must not call GetParam().
class TunDriverWinTest : public ::testing::TestWithParam<ArchitectureCase> {
protected:
    VpnManager::Options Options(const std::string& architecture = {}) {
        VpnManager::Options options;
        options.install_directory = dir_.root();
        options.architecture = architecture;
        options.line_observer = recorder_.Observer();
        return options;
    }
    fs::path StandIn() const { return TestProgram("wintun_stand_in").replace_extension(".dll"); }

    // Managers are locals of the test bodies and so end before these members; Windows refuses to
    // delete a DLL that is still loaded.
    TempInstallDir dir_;
    LineRecorder recorder_;
};

TEST_P(TunDriverWinTest, LooksForTheLibraryOfTheArchitecture) {
    const ArchitectureCase& c = GetParam();
    fs::create_directories(dir_.root() / "wintun");
    fs::copy_file(StandIn(), dir_.root() / "wintun" / c.file);
    VpnManager manager(Options(c.architecture));

    const MethodReply check = Call(manager, "check_tun_driver");
    EXPECT_TRUE(check.IsSuccess() && check.value == EncodableValue(true)) << check.ToDebugString();
    EXPECT_TRUE(recorder_.HasConsole("VpnManager: Expected WinTun path: " +
                                     (dir_.root() / "wintun" / c.file).string()));
    // The check answers true from finding the file and must not load it.
    EXPECT_FALSE(manager.tun_driver_loaded());
}

INSTANTIATE_TEST_SUITE_P(Architectures, TunDriverWinTest,
                         ::testing::Values(ArchitectureCase{"x64", "wintun_x64.dll"},
                                           ArchitectureCase{"arm64", "wintun_arm64.dll"},
                                           ArchitectureCase{"x86", "wintun_x86.dll"}),
                         [](const auto& info) { return std::string(info.param.architecture); });

TEST_F(TunDriverWinTest, MissingLibraryAnswersFalseThenInstallFailed) {
    VpnManager manager(Options("x64"));
    const MethodReply check = Call(manager, "check_tun_driver");
    // A missing library is a successful reply holding false here, while the install below turns it
    // into an error.
    EXPECT_TRUE(check.IsSuccess() && check.value == EncodableValue(false)) << check.ToDebugString();
    const MethodReply install = Call(manager, "install_wintun_driver");
    EXPECT_TRUE(install.IsError()) << install.ToDebugString();
    EXPECT_EQ(install.code, "WINTUN_INSTALL_FAILED");
    EXPECT_EQ(install.message, "Failed to install WinTun driver");
    // One line from the check and one from the install, as the recorder is not cleared between
    // them.
    EXPECT_EQ(recorder_.CountLog("WinTun DLL not found at expected path"), 2);
}

TEST_F(TunDriverWinTest, DamagedLibraryIsNotLoadedAndItsErrorIsShown) {
    fs::create_directories(dir_.root() / "wintun");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load is tried.
    std::ofstream(dir_.root() / "wintun" / "wintun_x64.dll") << "not a library";
    VpnManager manager(Options("x64"));
    const MethodReply install = Call(manager, "install_wintun_driver");
    EXPECT_TRUE(install.IsError()) << install.ToDebugString();
    EXPECT_FALSE(manager.tun_driver_loaded());
    // ERROR_BAD_EXE_FORMAT is 193, so the expected line ends in "error: 193".
    EXPECT_TRUE(recorder_.HasConsole("VpnManager: Failed to load WinTun DLL, error: " +
                                     std::to_string(ERROR_BAD_EXE_FORMAT)))
        << ::testing::PrintToString(recorder_.ConsoleTexts());
}

TEST_F(TunDriverWinTest, InstalledLibraryStaysLoadedUntilTheManagerEnds) {
    fs::create_directories(dir_.root() / "wintun");
    const fs::path library = dir_.root() / "wintun" / "wintun_x64.dll";
    fs::copy_file(StandIn(), library);
    {
        VpnManager manager(Options("x64"));
        ASSERT_TRUE(Call(manager, "install_wintun_driver").IsSuccess());
        // GetModuleHandleW adds no reference, so this query cannot itself keep the library loaded
        // past the block.
        EXPECT_NE(::GetModuleHandleW(library.wstring().c_str()), nullptr) << "loaded into this process";
    }
    EXPECT_EQ(::GetModuleHandleW(library.wstring().c_str()), nullptr) << "freed with the manager";
}

}  // namespace
}  // namespace norvi::vpn::testing
