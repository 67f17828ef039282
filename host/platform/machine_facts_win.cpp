/*
 * Fills the record from Win32 calls and one ntdll function. The helpers write straight into the
 * caller's record and answer false on failure; QueryMachineFacts then drops the partly filled
 * record, so no incomplete one gets out.
 */
#include <vector>
#include <windows.h>

#include "host/platform/machine_facts.h"
#include "host/platform/scoped_handle_win.h"
#include "host/platform/wide_text_win.h"

namespace norvi::platform {

namespace {

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

// RtlGetVersion reports the real version; GetVersionEx is capped by the manifest.
bool ReadOsVersion(MachineFacts& facts) {
    // This call adds no reference to the module, so nothing has to be freed afterwards.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return false;
    auto get_version =
        reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    if (get_version == nullptr) return false;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (get_version(&info) != 0) return false;  // STATUS_SUCCESS
    facts.osMajor = info.dwMajorVersion;
    facts.osMinor = info.dwMinorVersion;
    facts.osBuild = info.dwBuildNumber;
    return true;
}

bool ReadComputerName(std::string& name) {
    DWORD size = 0;
    ::GetComputerNameExW(ComputerNameDnsFullyQualified, nullptr, &size);
    // The sizing call is meant to fail: ERROR_MORE_DATA says that size now holds the needed
    // length, terminator included. Any other outcome leaves no usable size.
    if (::GetLastError() != ERROR_MORE_DATA || size == 0) return false;
    std::vector<wchar_t> buffer(size);
    // On success size is rewritten to the length without the terminator, so the view takes it
    // whole, unlike in ReadUserName.
    if (!::GetComputerNameExW(ComputerNameDnsFullyQualified, buffer.data(), &size)) return false;
    name = WideToUtf8(std::wstring_view(buffer.data(), size));
    return true;
}

bool ReadUserName(std::string& name) {
    DWORD size = 0;
    ::GetUserNameW(nullptr, &size);
    // GetUserNameW reports a short buffer with a different code than GetComputerNameExW does.
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
    std::vector<wchar_t> buffer(size);
    if (!::GetUserNameW(buffer.data(), &size)) return false;
    name = WideToUtf8(std::wstring_view(buffer.data(), size > 0 ? size - 1 : 0));  // size counts the NUL
    return true;
}

// Only whether the key opens matters; no value is read, and the key closes on return.
bool KeyOpens(const wchar_t* path) {
    ScopedRegKey key;
    return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.receive()) == ERROR_SUCCESS;
}

}  // namespace

std::optional<MachineFacts> QueryMachineFacts() {
    if (!KeyOpens(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion") ||
        !KeyOpens(L"SOFTWARE\\Microsoft\\SQMClient"))
        return std::nullopt;

    MachineFacts facts;
    ULONGLONG kibibytes = 0;
    if (!::GetPhysicallyInstalledSystemMemory(&kibibytes)) return std::nullopt;
    // The call reports KiB, so 16777216 becomes 16384 MiB.
    facts.memoryMiB = kibibytes / 1024;

    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    facts.processorCount = system.dwNumberOfProcessors;

    if (!ReadComputerName(facts.computerName)) return std::nullopt;
    if (!ReadUserName(facts.userName)) return std::nullopt;
    if (!ReadOsVersion(facts)) return std::nullopt;
    return facts;
}

}  // namespace norvi::platform
