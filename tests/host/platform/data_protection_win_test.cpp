/*
 * Checks that secrets survive sealing and unsealing through the Windows data protection API, and
 * that blobs which were altered, cut short or never sealed are refused with an error text. No key
 * file is set up, as Windows manages the keys for the user.
 */
#include <string>

#include <gtest/gtest.h>

#include "host/platform/data_protection.h"

namespace {

using norvi::platform::ProtectForCurrentUser;
using norvi::platform::UnprotectForCurrentUser;

TEST(DataProtectionWin, RoundTripsThroughDpapi) {
    // The explicit length of 10 keeps the bytes after the embedded NUL; without it the string
    // would end at "nul".
    const std::string secrets[] = {"p\xC3\xA4sswort-123", std::string("nul\0inside", 10), "",
                                   std::string(5000, 'x')};
    for (const std::string& secret : secrets) {
        const auto sealed = ProtectForCurrentUser(secret);
        ASSERT_TRUE(sealed.ok) << sealed.error;
        EXPECT_FALSE(sealed.data.empty());
        // Searching for an empty string succeeds at position 0, so this check would fail for the
        // empty secret.
        if (!secret.empty()) {
            EXPECT_EQ(sealed.data.find(secret), std::string::npos) << "plain text in the blob";
        }
        const auto plain = UnprotectForCurrentUser(sealed.data);
        ASSERT_TRUE(plain.ok) << plain.error;
        EXPECT_EQ(plain.data, secret);
    }
}

TEST(DataProtectionWin, DamagedOrForeignBlobsFailWithAReason) {
    const auto sealed = ProtectForCurrentUser("secret");
    ASSERT_TRUE(sealed.ok) << sealed.error;
    std::string flipped = sealed.data;
    flipped[flipped.size() - 8] ^= 0x01;
    for (const std::string& blob :
         {flipped, sealed.data.substr(0, sealed.data.size() / 2), std::string(), std::string("secret")}) {
        const auto result = UnprotectForCurrentUser(blob);
        EXPECT_FALSE(result.ok) << "blob of " << blob.size() << " bytes";
        EXPECT_FALSE(result.error.empty());
    }
}

}  // namespace
