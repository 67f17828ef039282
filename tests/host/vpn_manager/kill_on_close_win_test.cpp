// A host that dies without its teardown (killed) must not leave sing-box behind: the job's
// kill-on-close limit ends it when the system closes the host's handles.
#include <string>
#include <windows.h>

#include <gtest/gtest.h>

#include "host/platform/scoped_handle_win.h"
#include "host_child_win.h"

namespace {

using norvi::platform::ScopedHandle;
using namespace norvi::vpn::testing;

TEST(KillOnCloseWin, KillingTheHostEndsItsSingBox) {
    TempInstallDir dir;
    dir.InstallAs(TestProgram("fake_sing_box"), "sing-box-amd64");
    const std::string config = dir.WriteConfig("silent");

    HostChild host(dir.root(), config);
    ASSERT_TRUE(host.started()) << "CreateProcessW failed: " << ::GetLastError();
    const std::string line = host.ReadVerdict();
    ASSERT_EQ(line.rfind("STARTED ", 0), 0u) << line;
    const DWORD pid = static_cast<DWORD>(std::stoul(line.substr(8)));

    ScopedHandle sing_box(
        ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid));
    ASSERT_TRUE(sing_box.valid()) << "sing-box " << pid << " is not running";
    ASSERT_EQ(::WaitForSingleObject(sing_box.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "ended too early";

    ASSERT_TRUE(host.Kill());
    const DWORD waited = ::WaitForSingleObject(sing_box.get(), 10000);
    EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "sing-box outlived the killed host";
    if (waited != WAIT_OBJECT_0) ::TerminateProcess(sing_box.get(), 1);  // leave nothing behind
    if (waited == WAIT_OBJECT_0) {
        EXPECT_FALSE(ProcessRuns(pid, "sing-box-amd64.exe"));
    }
}

}  // namespace
