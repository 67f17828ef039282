/*
 * Compares the facts QueryMachineFacts returns on Linux with the same values obtained separately
 * from /proc, sysconf, the password database and uname.
 */
#include "host/platform/machine_facts.h"

#include <fstream>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/utsname.h>

namespace {

// Compared with what the system shows through other doors (/proc, the password database).
TEST(MachineFacts, MatchTheSystem) {
    const auto facts = norvi::platform::QueryMachineFacts();
    ASSERT_TRUE(facts.has_value());

    std::ifstream meminfo("/proc/meminfo");
    std::string label;
    unsigned long long totalKiB = 0;
    meminfo >> label >> totalKiB;
    ASSERT_EQ(label, "MemTotal:");
    // The file gives KiB and the division drops the remainder: 16384500 KiB becomes 16000 MiB.
    EXPECT_EQ(facts->memoryMiB, totalKiB / 1024);

    EXPECT_EQ(facts->processorCount, static_cast<std::uint32_t>(::sysconf(_SC_NPROCESSORS_CONF)));
    EXPECT_GE(facts->processorCount, 1u);

    // One byte is held back so that the name stays terminated even if it fills the buffer.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    // Only a prefix is required, since the computer name may carry a domain after the host name.
    EXPECT_EQ(facts->computerName.rfind(host, 0), 0u) << facts->computerName << " should begin with " << host;

    EXPECT_EQ(facts->userName, ::getpwuid(::geteuid())->pw_name);

    utsname system{};
    ASSERT_EQ(::uname(&system), 0);
    const std::string release = system.release;
    // A release such as "5.15.0-91-generic" has to begin with "5.15.0"; the suffix is ignored.
    const std::string version = std::to_string(facts->osMajor) + "." + std::to_string(facts->osMinor) + "." +
                                std::to_string(facts->osBuild);
    EXPECT_EQ(release.rfind(version, 0), 0u) << release << " vs " << version;
    EXPECT_GE(facts->osMajor, 3u);
}

}  // namespace
