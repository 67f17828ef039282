/*
 * Checks on real files that two writers can append to one log, that the log can be renamed while
 * they hold it open, and that a rename refuses a name already taken. Each test gets its own
 * temporary folder, and two AppendFile objects play the part of two processes.
 */
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "host/log_writer/log_file.h"

namespace fs = std::filesystem;
using norvi::logfile::AppendFile;

namespace {

std::string ReadAll(const fs::path& path) {
    // Binary mode keeps "\r\n" as written; text mode on Windows would turn it into "\n".
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LogFileWin : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("norvi_logfile_" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_F(LogFileWin, TwoWritersAppendWithoutOverwriting) {
    const fs::path path = dir_ / "norvi_20240105.log";
    AppendFile a, b;
    std::error_code ec;
    ASSERT_TRUE(a.Open(path, ec)) << ec.message();
    ASSERT_TRUE(b.Open(path, ec)) << ec.message();  // the other writer, sharing the file
    ASSERT_TRUE(a.Write("a1\r\n", ec));
    ASSERT_TRUE(b.Write("b1\r\n", ec));
    // This write must land at the file's present end. At the offset where a stopped, it would
    // overwrite "b1\r\n".
    ASSERT_TRUE(a.Write("a2\r\n", ec));
    std::ifstream reader(path);  // a reader while both are open
    EXPECT_TRUE(reader.is_open());
    EXPECT_EQ(ReadAll(path), "a1\r\nb1\r\na2\r\n");
}

TEST_F(LogFileWin, RenameWhileOpenThenReopenStartsANewFile) {
    const fs::path path = dir_ / "norvi_20240105.log";
    const fs::path archive = dir_ / "norvi_20240105_090507.log";
    AppendFile writer, other;
    std::error_code ec;
    ASSERT_TRUE(writer.Open(path, ec));
    ASSERT_TRUE(other.Open(path, ec));
    ASSERT_TRUE(writer.Write("old\r\n", ec));
    EXPECT_TRUE(writer.RefersTo(path));

    ASSERT_TRUE(norvi::logfile::RenameNoReplace(path, archive, ec)) << ec.message();
    // An open file follows the renamed file and not the name, so other stays on the archive until
    // it opens the path again.
    EXPECT_FALSE(other.RefersTo(path));  // the other writer notices and reopens
    EXPECT_TRUE(other.RefersTo(archive));
    ASSERT_TRUE(other.Open(path, ec));
    ASSERT_TRUE(other.Write("new\r\n", ec));
    EXPECT_EQ(ReadAll(path), "new\r\n");
    EXPECT_EQ(ReadAll(archive), "old\r\n");
}

TEST_F(LogFileWin, RenameNeverReplacesAnArchive) {
    const fs::path path = dir_ / "a.log";
    const fs::path archive = dir_ / "b.log";
    std::ofstream(path, std::ios::binary) << "today";
    std::ofstream(archive, std::ios::binary) << "archived";
    std::error_code ec;
    EXPECT_FALSE(norvi::logfile::RenameNoReplace(path, archive, ec));
    EXPECT_EQ(ec, std::errc::file_exists);
    EXPECT_EQ(ReadAll(path), "today");
    EXPECT_EQ(ReadAll(archive), "archived");
}

}  // namespace
