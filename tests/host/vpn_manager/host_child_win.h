// vpn_host_child run as a process of its own, for the tests that kill the host the hard way.
#pragma once

#include <string>
#include <windows.h>

#include "host/platform/scoped_handle_win.h"
#include "host/platform/wide_text_win.h"
#include "vpn_test_support.h"

namespace norvi::vpn::testing {

// Starts vpn_host_child and reads its output lines; the child is ended with the test.
class HostChild {
public:
    HostChild(const fs::path& install_dir, const std::string& config) {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return;
        out_read_.reset(read_end);
        norvi::platform::ScopedHandle out_write(write_end);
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
            const norvi::platform::ScopedHandle thread(info.hThread);
        }
    }
    ~HostChild() {
        if (process_) ::TerminateProcess(process_.get(), 1);
    }
    bool started() const { return process_.valid(); }

    // The host's own console lines come first; its verdict is "STARTED <pid>" or "FAILED ...".
    std::string ReadVerdict() {
        std::string line;
        do {
            line = ReadLine();
        } while (!line.empty() && line.rfind("STARTED ", 0) != 0 && line.rfind("FAILED ", 0) != 0);
        return line;
    }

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
    norvi::platform::ScopedHandle process_;
    norvi::platform::ScopedHandle out_read_;
};

}  // namespace norvi::vpn::testing
