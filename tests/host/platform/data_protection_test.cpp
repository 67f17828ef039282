/*
 * Checks sealing and unsealing of secrets with a key kept in a file, including how that file is
 * created, protected and reported when missing or damaged. The fixture points the process-wide key
 * path at a new temporary location before each test and clears it afterwards. Tests then seal with
 * ProtectForCurrentUser, disturb the blob or the key file, and look at what
 * UnprotectForCurrentUser returns.
 */
#include "host/platform/data_protection.h"

#include <fstream>
#include <random>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace norvi::platform;

namespace {

class DataProtection : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("norvi_dp_" + std::to_string(std::random_device{}()));
        // Neither the temporary folder nor `nested` is created here, so the first protect has to
        // make the folders as well as the key.
        keyFile_ = dir_ / "nested" / "user.key";
        SetDataProtectionKeyFile(keyFile_);
    }
    void TearDown() override {
        // The path outlives the fixture, so it is cleared before the folder it points into is
        // removed.
        SetDataProtectionKeyFile({});
        fs::remove_all(dir_);
    }
    static unsigned mode(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 0777;
    }
    fs::path dir_;
    fs::path keyFile_;
};

TEST_F(DataProtection, RoundTripsWithAPrivateKeyCreatedOnFirstUse) {
    EXPECT_EQ(DataProtectionKeyFile(), keyFile_);
    const std::string secret = "pässwörd-123";
    const auto a = ProtectForCurrentUser(secret);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(mode(keyFile_), 0600u);
    EXPECT_EQ(mode(keyFile_.parent_path()), 0700u);
    EXPECT_EQ(fs::file_size(keyFile_), 32u);
    EXPECT_EQ(a.data.find(secret), std::string::npos);

    const auto b = ProtectForCurrentUser(secret);
    ASSERT_TRUE(b.ok);
    EXPECT_NE(a.data, b.data) << "each blob uses a fresh nonce";
    for (const auto* blob : {&a, &b}) {
        const auto plain = UnprotectForCurrentUser(blob->data);
        ASSERT_TRUE(plain.ok) << plain.error;
        EXPECT_EQ(plain.data, secret);
    }
    const auto empty = ProtectForCurrentUser("");
    ASSERT_TRUE(empty.ok);
    // An empty result alone could also come from a failure, hence the separate check of `ok`.
    EXPECT_EQ(UnprotectForCurrentUser(empty.data).data, "");
    EXPECT_TRUE(UnprotectForCurrentUser(empty.data).ok);
}

TEST_F(DataProtection, BadBlobsFailCleanly) {
    const auto sealed = ProtectForCurrentUser("secret");
    ASSERT_TRUE(sealed.ok);
    std::string flipped = sealed.data;
    // One changed bit in the middle must be enough for the blob to be rejected rather than
    // decrypted to something else.
    flipped[flipped.size() / 2] ^= 0x01;
    for (const std::string& blob :
         {flipped, sealed.data.substr(0, 20), std::string(), std::string("plain text")}) {
        const auto result = UnprotectForCurrentUser(blob);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.empty());
    }
}

TEST_F(DataProtection, MissingKeyIsNotRecreatedOnRead) {
    const auto sealed = ProtectForCurrentUser("secret");
    ASSERT_TRUE(sealed.ok);
    fs::remove(keyFile_);
    const auto result = UnprotectForCurrentUser(sealed.data);
    EXPECT_FALSE(result.ok);
    // The message has to name the key file, so that a user can tell which file is gone.
    EXPECT_NE(result.error.find(keyFile_.string()), std::string::npos) << result.error;
    EXPECT_FALSE(fs::exists(keyFile_));

    // A new key is made on the next protect; the old blob stays unreadable.
    ASSERT_TRUE(ProtectForCurrentUser("x").ok);
    EXPECT_FALSE(UnprotectForCurrentUser(sealed.data).ok);
}

TEST_F(DataProtection, DamagedKeyIsLeftAlone) {
    fs::create_directories(keyFile_.parent_path());
    // Five bytes instead of the 32 of a real key. Protecting must fail and keep the file, because
    // overwriting a key makes blobs sealed with it unreadable.
    std::ofstream(keyFile_) << "short";
    const auto result = ProtectForCurrentUser("secret");
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(fs::file_size(keyFile_), 5u);
}

}  // namespace
