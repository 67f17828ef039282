/*
 * Runs WriteFileAtomically against real files and checks the target's content, what survives a
 * failed write, and which temporary files remain beside it. The fixture gives each test its own
 * randomly named folder, so counting the folder's entries is enough to reveal a leftover temporary
 * file. The checks on mode bits and symbolic links are built only outside Windows.
 */
#include "host/platform/atomic_file.h"

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using norvi::platform::TemporaryFilePrefix;
using norvi::platform::WriteFileAtomically;

namespace {

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("norvi_atomic_" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Counts direct children only, so a folder with content of its own still counts as one.
    std::size_t entries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path dir_;
};

TEST_F(AtomicFile, CreatesAndReplacesTheWholeFile) {
    const fs::path path = dir_ / "config.json";
    std::string error;
    // The longest content goes first: if a later, shorter write reused the file without truncating
    // it, the tail of these 100000 bytes would show up in the comparison.
    const std::string first(100000, 'a');
    ASSERT_TRUE(WriteFileAtomically(path, first, error)) << error;
    EXPECT_EQ(contents(path), first);
    ASSERT_TRUE(WriteFileAtomically(path, "{\"新\":1}", error)) << error;
    EXPECT_EQ(contents(path), "{\"新\":1}");
    ASSERT_TRUE(WriteFileAtomically(path, "", error)) << error;
    EXPECT_EQ(contents(path), "");
    EXPECT_EQ(entries(), 1u) << "a temporary file was left behind";
#ifndef _WIN32
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
}

TEST_F(AtomicFile, FailureLeavesTheOldFileAndNoTemporaryFile) {
    // A folder where the file should be: the rename cannot replace it.
    const fs::path blocked = dir_ / "blocked";
    fs::create_directories(blocked / "inside");
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(blocked, "new", error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    // The one entry is `blocked` itself; a second would be the temporary file of the failed write.
    EXPECT_EQ(entries(), 1u) << "a temporary file was left behind";

    // No folder: nothing can be created.
    error.clear();
    EXPECT_FALSE(WriteFileAtomically(dir_ / "missing" / "config.json", "new", error));
    EXPECT_FALSE(error.empty());
}

TEST_F(AtomicFile, ClearsTemporaryFilesThatAKilledWriterLeft) {
    const fs::path path = dir_ / "NorviAssistant.ini";
    // Both names carry the prefix the writer uses for this target, so only their age tells them
    // apart.
    const fs::path stale = TemporaryFilePrefix(path).string() + "stale";
    const fs::path fresh = TemporaryFilePrefix(path).string() + "fresh";
    std::ofstream(stale) << "half";
    std::ofstream(fresh) << "half";
    // One hour back marks this file as abandoned, while `fresh` keeps its current time and has to
    // survive the write below.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(path, "whole", error)) << error;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh)) << "a writer still at work lost its file";
    EXPECT_EQ(contents(path), "whole");
}

#ifndef _WIN32
TEST_F(AtomicFile, ReplacesTheFileALinkPointsTo) {
    fs::create_directories(dir_ / "real");
    const fs::path target = dir_ / "real" / "NorviAssistant.ini";
    std::ofstream(target) << "old";
    const fs::path link = dir_ / "NorviAssistant.ini";
    fs::create_symlink(target, link);
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(link, "new", error)) << error;
    // Renaming over the link's own path would turn it into a regular file and leave the target
    // with the old content.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(contents(target), "new");
}
#endif

}  // namespace
