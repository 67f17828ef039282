#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvi::platform {

// The facts behind the stable machine identifier, read from the OS in one query.
struct MachineFacts {
    std::uint64_t memoryMiB = 0;       // physical memory in MiB (remainder dropped)
    std::uint32_t processorCount = 0;  // logical processors
    std::string computerName;          // fully qualified host name, UTF-8; may be empty
    std::string userName;              // the current user's login name, UTF-8; may be empty
    std::uint32_t osMajor = 0;         // OS version numbers: Windows major, minor, build;
    std::uint32_t osMinor = 0;         //   elsewhere the kernel's major, minor, patch
    std::uint32_t osBuild = 0;
};

// Reads every fact; nullopt when any of the underlying system calls fails (the caller then
// falls back to a one-off identifier). May block briefly on name resolution (the host name's
// canonical form) or the registry; never throws.
//
// Windows: GetPhysicallyInstalledSystemMemory / 1024, GetSystemInfo().dwNumberOfProcessors,
// GetComputerNameExW(ComputerNameDnsFullyQualified), GetUserNameW, RtlGetVersion; fails also
// when HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion or HKLM\SOFTWARE\Microsoft\SQMClient
// cannot be opened. Elsewhere: sysinfo, sysconf(_SC_NPROCESSORS_CONF), gethostname +
// getaddrinfo(AI_CANONNAME) (the plain host name when it has no canonical form), getpwuid,
// uname.
std::optional<MachineFacts> QueryMachineFacts();

}  // namespace norvi::platform
