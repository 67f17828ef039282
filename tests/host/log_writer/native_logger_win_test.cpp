#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "host/log_writer/native_logger.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Every line break in the file is CR LF, and there are `lines` of them.
void ExpectCrLfLines(const std::string& content, size_t lines) {
    size_t breaks = 0;
    for (size_t i = 0; i < content.size(); ++i) {
        if (content[i] != '\n') continue;
        ASSERT_TRUE(i > 0 && content[i - 1] == '\r') << "bare LF at " << i << " in:\n" << content;
        ++breaks;
    }
    EXPECT_EQ(breaks, lines) << content;
    EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
}

class NativeLoggerWinTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A non-ASCII folder name: paths are Unicode throughout.
        install_ = fs::temp_directory_path() /
                   fs::path(u8"norvi_\u65e5\u5fd7_" + std::u8string(reinterpret_cast<const char8_t*>(
                                                          std::to_string(std::random_device{}()).c_str())));
        fs::create_directories(install_);
        NativeLogger::Instance().ResetForTesting();
        NativeLogger::Instance().SetInstallDirectoryForTesting(install_);
    }
    void TearDown() override {
        NativeLogger::Instance().ResetForTesting();
        std::error_code ec;
        fs::remove_all(install_, ec);
    }
    fs::path DailyFile() const {
        return install_ / "logs" / NativeLogger::DailyFileName(norvi::logfile::LocalTime(std::time(nullptr)));
    }
    fs::path install_;
};

TEST_F(NativeLoggerWinTest, FileLinesEndInCrLfUnderAUnicodePath) {
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(NativeLogger::Instance().Initialize());
    NativeLogger::Instance().Info("Stopping VPN...", "VpnManager");
    ::testing::internal::GetCapturedStdout();

    const std::string content = ReadFile(DailyFile());
    ExpectCrLfLines(content, 4);
    EXPECT_NE(content.find("NativeLogger\xE5\x88\x9D\xE5\xA7\x8B\xE5\x8C\x96\xE6\x88\x90\xE5\x8A\x9F\r\n"),
              std::string::npos);  // "NativeLogger初始化成功"
    EXPECT_NE(content.find("[INFO] [VpnManager] [I] Stopping VPN...\r\n"), std::string::npos);
}

// The application's writer appends to the same file and may archive it by rename while this
// writer holds it open; both must work on Windows, where open files normally refuse both.
TEST_F(NativeLoggerWinTest, OtherWriterAppendsAndRenamesWhileOpen) {
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(NativeLogger::Instance().Initialize());  // three lines
    norvi::logfile::AppendFile other;
    std::error_code ec;
    ASSERT_TRUE(other.Open(DailyFile(), ec)) << ec.message();
    ASSERT_TRUE(other.Write("app line\r\n", ec)) << ec.message();
    NativeLogger::Instance().Info("host line", "Main");

    const fs::path archive = install_ / "logs" / "norvi_19990101_000000.log";
    ASSERT_TRUE(norvi::logfile::RenameNoReplace(DailyFile(), archive, ec)) << ec.message();
    // The size check after the 100th line notices the rename and reopens the daily name.
    for (int n = 0; n < 96; ++n) NativeLogger::Instance().Info("filler", "Main");
    NativeLogger::Instance().Info("after the check", "Main");
    ::testing::internal::GetCapturedStdout();

    const std::string archived = ReadFile(archive);
    EXPECT_NE(archived.find("\r\napp line\r\n"), std::string::npos) << archived;
    EXPECT_NE(archived.find("[I] host line\r\n"), std::string::npos);
    const std::string daily = ReadFile(DailyFile());
    ExpectCrLfLines(daily, 1);
    EXPECT_NE(daily.find("[I] after the check\r\n"), std::string::npos) << daily;
}

}  // namespace
