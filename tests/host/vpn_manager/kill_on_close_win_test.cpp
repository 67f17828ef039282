// A host that dies without its teardown (killed) must not leave sing-box behind: the job's
// kill-on-close limit ends it when the system closes the host's handles.
#include <string>
#include <windows.h>

#include <gtest/gtest.h>

#include "host/platform/scoped_handle_win.h"
#include "host/platform/wide_text_win.h"
#include "vpn_test_support.h"

namespace {

using norvi::platform::ScopedHandle;
using namespace norvi::vpn::testing;

// Starts vpn_host_child and reads its output lines; the child is ended with the test.
class HostChild {
public:
    HostChild(const fs::path& install_dir, const std::string& config) {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return;
        out_read_.reset(read_end);
        ScopedHandle out_write(write_end);
        ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

        std::wstring command = L"\"" + TestProgram("vpn_host_child").wstring() + L"\" \"" +
                               install_dir.wstring() + L"\" \"" + norvi::platform::Utf8ToWide(config) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write_end;
        startup.hStdError = write_end;
        PROCESS_INFORMATION info{};
        if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &startup, &info)) {
            process_.reset(info.hProcess);
            ::CloseHandle(info.hThread);
        }
    }
    ~HostChild() {
        if (process_) ::TerminateProcess(process_.get(), 1);
    }
    bool started() const { return process_.valid(); }

    std::string ReadLine() {
        std::string line;
        char c = 0;
        DWORD n = 0;
        while (::ReadFile(out_read_.get(), &c, 1, &n, nullptr) && n == 1 && c != '\n') line.push_back(c);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }

    // Ends the host the hard way, as a crash or Task Manager would: no destructor runs.
    bool Kill() {
        return ::TerminateProcess(process_.get(), 9) &&
               ::WaitForSingleObject(process_.get(), 10000) == WAIT_OBJECT_0;
    }

private:
    ScopedHandle process_;
    ScopedHandle out_read_;
};

TEST(KillOnCloseWin, KillingTheHostEndsItsSingBox) {
    TempInstallDir dir;
    dir.InstallAs(TestProgram("fake_sing_box"), "sing-box-amd64");
    const std::string config = dir.WriteConfig("silent");

    HostChild host(dir.root(), config);
    ASSERT_TRUE(host.started()) << "CreateProcessW failed: " << ::GetLastError();
    // The host's own console lines come first; its verdict is "STARTED <pid>" or "FAILED ...".
    std::string line;
    do {
        line = host.ReadLine();
    } while (!line.empty() && line.rfind("STARTED ", 0) != 0 && line.rfind("FAILED ", 0) != 0);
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
