/*
 * Compares the facts QueryMachineFacts returns on Windows with direct system calls, and checks
 * that it returns nothing at all when the SQMClient registry key is absent. Both tests first force
 * that key into the state they need, which takes the right to write under HKEY_LOCAL_MACHINE.
 */
#include <string>
#include <windows.h>

#include <gtest/gtest.h>

#include "host/platform/machine_facts.h"
#include "host/platform/scoped_handle_win.h"
#include "host/platform/wide_text_win.h"

namespace {

constexpr wchar_t kSqmClient[] = L"SOFTWARE\\Microsoft\\SQMClient";

// A key that cannot be opened for reading counts as absent, whatever the error.
bool KeyExists(const wchar_t* path) {
    norvi::platform::ScopedRegKey key;
    return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.receive()) == ERROR_SUCCESS;
}

// Makes the SQMClient key present or absent for one test and puts it back afterwards.
class SqmClientKey {
public:
    // The earlier state is recorded in the initialiser, before Set changes the registry.
    explicit SqmClientKey(bool present) : existed_(KeyExists(kSqmClient)) { Set(present); }
    ~SqmClientKey() { Set(existed_); }

private:
    static void Set(bool present) {
        if (present) {
            norvi::platform::ScopedRegKey key;
            // This call opens the key if it already exists, so asking for presence twice does no
            // harm.
            ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSqmClient, 0, nullptr, 0, KEY_WRITE, nullptr,
                                        key.receive(), nullptr),
                      ERROR_SUCCESS);
        } else if (KeyExists(kSqmClient)) {
            ASSERT_EQ(::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSqmClient), ERROR_SUCCESS);
        }
    }
    bool existed_;
};

TEST(MachineFactsWin, ReadsTheFactsTheSystemReports) {
    SqmClientKey key(true);
    const auto facts = norvi::platform::QueryMachineFacts();
    ASSERT_TRUE(facts.has_value());

    ULONGLONG kibibytes = 0;
    ASSERT_TRUE(::GetPhysicallyInstalledSystemMemory(&kibibytes));
    // Windows reports installed memory in KiB: 16777216 becomes 16384 MiB.
    EXPECT_EQ(facts->memoryMiB, kibibytes / 1024);
    EXPECT_GT(facts->memoryMiB, 0u);
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    EXPECT_EQ(facts->processorCount, system.dwNumberOfProcessors);

    wchar_t user[256];
    // The size is in characters and on return includes the terminating NUL.
    DWORD user_size = 256;
    ASSERT_TRUE(::GetUserNameW(user, &user_size));
    EXPECT_EQ(facts->userName, norvi::platform::WideToUtf8(user));
    EXPECT_FALSE(facts->userName.empty());
    // Using the returned size as the text length would leave that NUL at the end of the name.
    EXPECT_EQ(facts->userName.find('\0'), std::string::npos);

    wchar_t host[256];
    DWORD host_size = 256;
    ASSERT_TRUE(::GetComputerNameExW(ComputerNameDnsFullyQualified, host, &host_size));
    EXPECT_EQ(facts->computerName, norvi::platform::WideToUtf8(host));

    EXPECT_GE(facts->osMajor, 5u);
    EXPECT_GT(facts->osBuild, 0u);
}

TEST(MachineFactsWin, FailsAsAWholeWithoutTheSqmClientKey) {
    SqmClientKey key(false);
    // One missing source empties the whole result; no partly filled facts are returned.
    EXPECT_FALSE(norvi::platform::QueryMachineFacts().has_value());
}

}  // namespace
