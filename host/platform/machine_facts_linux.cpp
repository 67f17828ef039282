/*
 * Gathers memory, processor count, names and kernel version through libc calls. QueryMachineFacts
 * leaves at the first failed step, so its caller gets a full record or nothing; the two helpers
 * return an optional to pass their failures up, and an empty name still counts as success.
 */
#include <cstdio>
#include <netdb.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include "host/platform/machine_facts.h"

namespace norvi::platform {
namespace {

std::optional<std::string> hostName() {
    char name[256] = {};
    // The zeroed last byte is kept out of the call, so a name cut to fit still ends in a NUL.
    if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    std::string result = name;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* info = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &info) == 0) {
        if (info != nullptr && info->ai_canonname != nullptr && info->ai_canonname[0] != '\0') {
            result = info->ai_canonname;
        }
        ::freeaddrinfo(info);
    }
    return result;
}

std::optional<std::string> userName() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it knows no limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without a password entry gives result 0 and a null pointer, so both are tested.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_name);
}

}  // namespace

std::optional<MachineFacts> QueryMachineFacts() {
    MachineFacts facts;
    struct sysinfo memory {};
    if (::sysinfo(&memory) != 0) return std::nullopt;
    // totalram counts blocks of mem_unit bytes: 2097152 blocks of 4096 give 8192 MiB. The cast
    // keeps the product in 64 bits.
    facts.memoryMiB = static_cast<std::uint64_t>(memory.totalram) * memory.mem_unit / (1024 * 1024);

    const long processors = ::sysconf(_SC_NPROCESSORS_CONF);
    if (processors <= 0) return std::nullopt;
    facts.processorCount = static_cast<std::uint32_t>(processors);

    auto host = hostName();
    auto user = userName();
    if (!host || !user) return std::nullopt;
    facts.computerName = std::move(*host);
    facts.userName = std::move(*user);

    utsname system{};
    if (::uname(&system) != 0) return std::nullopt;
    // "6.1.0-18-amd64": the numbers before anything else; a missing part reads as 0.
    unsigned major = 0, minor = 0, patch = 0;
    if (std::sscanf(system.release, "%u.%u.%u", &major, &minor, &patch) < 1) return std::nullopt;
    facts.osMajor = major;
    facts.osMinor = minor;
    facts.osBuild = patch;
    return facts;
}

}  // namespace norvi::platform
