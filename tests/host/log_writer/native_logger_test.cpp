/*
 * Exercises the NativeLogger singleton: line format, file names, start-up failures, clean-up,
 * rotation, and writing from several threads and processes. The fixture gives its tests a fresh
 * install directory and resets the singleton before and after each one. For the two-process test
 * the program starts itself again with an environment variable set; a static initializer notices
 * it, writes the child's share and exits before main, while marker files keep the two sides in
 * step. The rotation tests depend on exact line counts, including the three lines that Initialize
 * writes.
 */
#include "host/log_writer/native_logger.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#include <stdlib.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <sys/wait.h>
#endif
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "host/platform/executable_path.h"
#include "tests/support/log_test_files.h"
#include "tests/support/needs.h"

namespace fs = std::filesystem;
using namespace norvi::test;

namespace {

// The variable both switches child mode on and carries the install directory; an empty value
// counts as not set.
constexpr const char* kChildEnv = "NORVI_NATIVE_LOGGER_CHILD_DIR";
// Counted per thread: two threads write the range 0 to 999 and later 1000 to 1999, which makes
// 4000 lines for each process.
constexpr int kLinesPerWriter = 2000;

// Child mode: the two-process test starts this binary again with kChildEnv set; it writes its
// lines from two threads into the given install directory and exits before any test runs.
// Each process writes half its lines, then waits until the other has written half of its own
// (a file named after it), so the file must show the processes' lines alternating: a writer
// that kept its lines back until exit shows up as a single switch.
void WriteFromTwoThreads(const std::string& tag, int from, int to) {
    // The tag goes into the text as well as the tag field, and the run of 100 x's has a fixed
    // length, so a cut or mixed line fails the pattern match later.
    auto write = [&](int thread) {
        for (int n = from; n < to; ++n) {
            NativeLogger::Instance().Info(tag + " thread " + std::to_string(thread) + " line " +
                                              std::to_string(n) + " " + std::string(100, 'x'),
                                          tag);
        }
    };
    std::thread first(write, 1);
    std::thread second(write, 2);
    // Both threads are joined before returning, so the caller creates its marker only after the
    // whole half has been logged.
    first.join();
    second.join();
}

bool WriteHalvesMeetingTheOther(const fs::path& dir, const std::string& tag, const std::string& other) {
    WriteFromTwoThreads(tag, 0, kLinesPerWriter / 2);
    std::ofstream(dir / (tag + "_half")).put('1');
    // When the other process does not get to its half in time, the second half is not written and
    // the caller reports the failure.
    if (!WaitForFile(dir / (other + "_half"))) return false;
    WriteFromTwoThreads(tag, kLinesPerWriter / 2, kLinesPerWriter);
    return true;
}

// Starts this test program again in child mode, its console output discarded; -1 on failure.
std::intptr_t StartChild(const fs::path& install) {
    const std::string self = norvi::platform::ExecutablePath().string();
#ifdef _WIN32
    // The spawned process inherits the environment, so the variable is set just for the spawn and
    // emptied right after it.
    _putenv_s(kChildEnv, install.string().c_str());
    const std::intptr_t child = _spawnl(_P_NOWAIT, self.c_str(), self.c_str(), nullptr);
    _putenv_s(kChildEnv, "");
    return child;
#else
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(kChildEnv, install.c_str(), 1);
        // The logger echoes its lines to stdout, and the child's echo would otherwise mix with the
        // test program's own output. Its stderr stays connected.
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::execl(self.c_str(), self.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _Exit skips the exit handlers and buffered output copied
        // from the parent, and the nonzero code makes the test's check of the child fail.
        std::_Exit(127);
    }
    return child;
#endif
}

// The child's exit code, or -1.
int WaitForChild(std::intptr_t child) {
#ifdef _WIN32
    int status = -1;
    return _cwait(&status, child, 0) == -1 ? -1 : status;
#else
    int status = 0;
    // A child ended by a signal has no exit code and is reported as -1, like a failed wait.
    if (::waitpid(static_cast<pid_t>(child), &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
#endif
}

// Runs during static initialization, before main. In child mode every branch ends in _Exit, so no
// test runs there: 3 means Initialize failed, 4 that "go" did not appear, 5 that the parent did
// not reach its half. kLinePattern is defined below and not yet constructed at this point, so the
// child must not use it.
const bool kRanAsChild = [] {
    const char* dir = std::getenv(kChildEnv);
    if (dir == nullptr || *dir == '\0') return false;
    NativeLogger::Instance().SetInstallDirectoryForTesting(dir);
    if (!NativeLogger::Instance().Initialize()) std::_Exit(3);
    // Created after Initialize, so the parent holds back its lines until the child's logger is
    // ready.
    std::ofstream(fs::path(dir) / "child_ready").put('1');
    if (!WaitForFile(fs::path(dir) / "go")) std::_Exit(4);
    std::_Exit(WriteHalvesMeetingTheOther(dir, "Child", "Parent") ? 0 : 5);
}();

// Group 1 is the level name, 2 the tag and 3 the message. The mark is matched but not captured, so
// a test that cares about it must look for it separately.
const std::regex kLinePattern(
    R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[(DEBUG|INFO|WARNING|ERROR|FATAL|UNKNOWN)\] \[([^\]]*)\] \[[DIWEF?]\] (.*))");

class NativeLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock value keeps separate runs apart, and the counter keeps the tests of one run
        // apart.
        static int counter = 0;
        install_ = fs::temp_directory_path() /
                   ("native_logger_test." +
                    std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "." +
                    std::to_string(++counter));
        fs::remove_all(install_);
        ASSERT_TRUE(fs::create_directories(install_));
        logs_ = install_ / "logs";
        // The singleton may carry state from an earlier test, so it is reset before it is pointed
        // at the new folder. Tests call Initialize themselves, which lets them prepare files
        // first.
        NativeLogger::Instance().ResetForTesting();
        NativeLogger::Instance().SetInstallDirectoryForTesting(install_);
    }
    void TearDown() override {
        NativeLogger::Instance().ResetForTesting();
        fs::remove_all(install_);
    }

    // The name follows the local date at the moment of the call, not the date on which the logger
    // opened its file.
    fs::path DailyFile() const {
        return logs_ / NativeLogger::DailyFileName(norvi::logfile::LocalTime(std::time(nullptr)));
    }

    // Whatever lies in logs/ besides the daily file counts, including files a test put there
    // itself. The folder must exist, or the iterator throws.
    std::vector<fs::path> Archives() const {
        std::vector<fs::path> result;
        for (const auto& entry : fs::directory_iterator(logs_)) {
            if (entry.path() != DailyFile()) result.push_back(entry.path());
        }
        return result;
    }

    fs::path install_;
    fs::path logs_;
};

}  // namespace

struct LevelCase {
    int level;
    const char* name;
    const char* mark;
};

class NativeLoggerLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(NativeLoggerLevelTest, FormatsTheLine) {
    const LevelCase& c = GetParam();
    // The values are chosen to need padding: month 1 prints as 01 and 42 milliseconds as .042.
    const std::string line =
        NativeLogger::FormatLine(c.level, "Stopping VPN...", "VpnManager", MakeTm(2024, 1, 5, 14, 5, 30), 42);
    EXPECT_EQ(line, std::string("[2024-01-05 14:05:30.042] [") + c.name + "] [VpnManager] " + c.mark +
                        " Stopping VPN...");
}

// Known levels run from 0 to 4. The values 7 and -1 lie on either side of that range and must both
// fall back to UNKNOWN.
INSTANTIATE_TEST_SUITE_P(Levels, NativeLoggerLevelTest,
                         ::testing::Values(LevelCase{0, "DEBUG", "[D]"}, LevelCase{1, "INFO", "[I]"},
                                           LevelCase{2, "WARNING", "[W]"}, LevelCase{3, "ERROR", "[E]"},
                                           LevelCase{4, "FATAL", "[F]"}, LevelCase{7, "UNKNOWN", "[?]"},
                                           LevelCase{-1, "UNKNOWN", "[?]"}));

// Fixed widths matter: 9:05:07 becomes 090507, so the names sort in order of time.
TEST(NativeLoggerNames, DailyAndArchiveNamesAreZeroPadded) {
    const std::tm t = MakeTm(2024, 1, 5, 9, 5, 7);
    EXPECT_EQ(NativeLogger::DailyFileName(t), "norvi_20240105.log");
    EXPECT_EQ(NativeLogger::ArchiveFileName(t), "norvi_20240105_090507.log");
}

TEST_F(NativeLoggerTest, BeforeInitializeOnlyPrintsThePrefixedMessage) {
    ::testing::internal::CaptureStdout();
    NativeLogger::Instance().Info("启动中", "Main");
    // Without Initialize a line has no time, level or tag, and logging does not create the folder
    // by itself.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[NativeLogger] 启动中\n");
    EXPECT_FALSE(fs::exists(logs_));
}

TEST_F(NativeLoggerTest, InitializeOpensTheDailyFileAndEchoesEachLine) {
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(NativeLogger::Instance().Initialize());
    EXPECT_TRUE(NativeLogger::Instance().Initialize());  // idempotent
    NativeLogger::Instance().Log(3, "启动失败", "Main");
    const std::string console = ::testing::internal::GetCapturedStdout();

    const std::string content = ReadFile(DailyFile());
    // Capturing began before Initialize, so the console and the file must agree byte for byte,
    // start-up lines included.
    EXPECT_EQ(console, content);
    const auto lines = Lines(content);
    // Three start-up lines and the one logged above. A second Initialize that repeated its work
    // would raise the count.
    ASSERT_EQ(lines.size(), 4u) << content;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, kLinePattern)) << lines[0];
    EXPECT_EQ(match[1], "INFO");
    EXPECT_EQ(match[2], "NativeLogger");
    EXPECT_EQ(match[3], "NativeLogger初始化成功");
    ASSERT_TRUE(std::regex_match(lines[1], match, kLinePattern)) << lines[1];
    EXPECT_EQ(match[3], "日志文件路径: " + DailyFile().string());
    ASSERT_TRUE(std::regex_match(lines[2], match, kLinePattern)) << lines[2];
    EXPECT_EQ(match[3], "日志清理完成: 删除了 0 个文件，当前日志总大小: 0.00MB");
    ASSERT_TRUE(std::regex_match(lines[3], match, kLinePattern)) << lines[3];
    EXPECT_EQ(match[1], "ERROR");
    EXPECT_EQ(match[2], "Main");
    EXPECT_EQ(match[3], "启动失败");
    // The line pattern accepts any of the marks, so the one belonging to ERROR is checked here.
    EXPECT_NE(lines[3].find("] [E] 启动失败"), std::string::npos);
}

// A plain file stands where a folder belongs: above the install directory (creating logs/
// throws) or as logs/ itself (the daily file cannot be opened).
TEST_F(NativeLoggerTest, InitializeFailuresLeaveTheWriterOnTheConsole) {
    struct Case {
        fs::path install;
        fs::path blocker;
        std::string report;
    };
    const std::vector<Case> cases = {
        {install_ / "file" / "install", install_ / "file", "NativeLogger: 初始化失败: "},
        {install_, install_ / "logs",
         "NativeLogger: 初始化失败: 无法使用目录 " + logs_.string() + ": 不是目录\n"},
    };
    for (const Case& c : cases) {
        std::ofstream(c.blocker) << "a file where a folder belongs";
        // Each case starts from an uninitialized logger; otherwise the second would inherit the
        // outcome of the first.
        NativeLogger::Instance().ResetForTesting();
        NativeLogger::Instance().SetInstallDirectoryForTesting(c.install);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(NativeLogger::Instance().Initialize());
        const std::string errors = ::testing::internal::GetCapturedStderr();
        // Compared as a prefix, because in the first case the rest of the text is the system's own
        // error description.
        EXPECT_EQ(errors.rfind(c.report, 0), 0u) << errors;
        ::testing::internal::CaptureStdout();
        // After a failed Initialize the logger behaves as it did before the call: prefix and
        // message on the console, no file.
        NativeLogger::Instance().Info("still console only", "Main");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[NativeLogger] still console only\n");
        fs::remove(c.blocker);
    }
}

#ifndef _WIN32
// The logs name the account and the API and carry sing-box's last lines: only their user may
// read them. A folder of another user is refused, and a link planted at the daily file's place
// is not followed (the file it names stays untouched).
TEST_F(NativeLoggerTest, LogsAreTheUsersOwnAndLinksAreNotFollowed) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool opens;
        std::string report;
    };
    // Placed beside logs/ and not in it, so clearing logs/ between cases cannot delete it.
    const fs::path elsewhere = install_ / "elsewhere.txt";
    const std::vector<Case> cases = {
        {"fresh folder", [] {}, true, ""},
        {"older 0755 folder with a 0644 file",
         [&] {
             fs::create_directories(logs_);
             fs::permissions(logs_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
             std::ofstream(DailyFile()) << "older line\n";
             fs::permissions(DailyFile(), fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::others_read);
         },
         true, ""},
        {"folder of another user",
         [&] {
             fs::create_directories(logs_);
             ASSERT_EQ(::chown(logs_.c_str(), 65534, 65534), 0);
         },
         false, "NativeLogger: 初始化失败: 目录 " + logs_.string() + " 属于其他用户，不能使用\n"},
        {"link at the daily file",
         [&] {
             fs::create_directories(logs_);
             std::ofstream(elsewhere) << "not a log";
             fs::create_symlink(elsewhere, DailyFile());
         },
         false, "NativeLogger: 无法打开日志文件: " + DailyFile().string() + "\n"},
    };
    // The chown in the third case works only as root, so without root the whole test is skipped,
    // before any case is prepared.
    if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the modes, owner or link left by the previous case. For a link, remove_all
        // deletes the link itself and leaves the file it names.
        fs::remove_all(logs_);
        c.prepare();
        NativeLogger::Instance().ResetForTesting();
        NativeLogger::Instance().SetInstallDirectoryForTesting(install_);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const bool opened = NativeLogger::Instance().Initialize();
        ::testing::internal::GetCapturedStdout();
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(opened, c.opens) << errors;
        if (c.opens) {
            // Holds for the older folder too: 0755 must become 0700 and its 0644 file 0600, so
            // setting modes only on newly created files would not be enough.
            EXPECT_EQ(fs::status(logs_).permissions(), fs::perms::owner_all);
            EXPECT_EQ(fs::status(DailyFile()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        } else {
            EXPECT_EQ(errors, c.report);
        }
    }
    // Log lines written through the planted link would have ended up in this file.
    EXPECT_EQ(ReadFile(elsewhere), "not a log");
}
#endif

TEST_F(NativeLoggerTest, CleanupDeletesOnlyOldLogFiles) {
    fs::create_directories(logs_);
    const auto now = fs::file_time_type::clock::now();
    struct Aged {
        const char* name;
        std::chrono::seconds age;
        bool survives;
    };
    // The limit is seven days: one second more is deleted, six days stays. Age comes from the
    // modification time, and the extension must be exactly ".log", so old.LOG survives at eight
    // days.
    const std::vector<Aged> files = {
        {"old.log", std::chrono::seconds(7 * 86400 + 1), false},
        {"norvi_20200101_000000.log", std::chrono::seconds(30 * 86400), false},
        {"recent.log", std::chrono::seconds(6 * 86400), true},
        {"old.txt", std::chrono::seconds(8 * 86400), true},
        {"old.LOG", std::chrono::seconds(8 * 86400), true},
    };
    for (const Aged& f : files) {
        std::ofstream(logs_ / f.name) << std::string(1024, 'a');
        // Set once the temporary stream has closed, since writing would move the time back to now.
        fs::last_write_time(logs_ / f.name, now - f.age);
    }
    fs::create_directories(logs_ / "old_folder.log");
    // Old enough and with the right extension, so only being a folder keeps it from deletion.
    fs::last_write_time(logs_ / "old_folder.log", now - std::chrono::seconds(30 * 86400));

    ASSERT_TRUE(NativeLogger::Instance().Initialize());
    for (const Aged& f : files) EXPECT_EQ(fs::exists(logs_ / f.name), f.survives) << f.name;
    EXPECT_TRUE(fs::is_directory(logs_ / "old_folder.log"));

    const std::string content = ReadFile(DailyFile());
    EXPECT_NE(content.find("[I] 删除旧日志文件: " + (logs_ / "old.log").string() + "\n"), std::string::npos);
    EXPECT_NE(content.find("[I] 删除旧日志文件: " + (logs_ / "norvi_20200101_000000.log").string() + "\n"),
              std::string::npos);
    // recent.log (1 KiB) and the daily file with its two lines count; .txt and .LOG do not.
    std::smatch match;
    ASSERT_TRUE(
        std::regex_search(content, match, std::regex("删除了 2 个文件，当前日志总大小: (\\d+\\.\\d\\d)MB\n")))
        << content;
    // One KiB and a few lines come to about 0.001 MB, which prints as 0.00.
    EXPECT_EQ(match[1], "0.00");
}

TEST_F(NativeLoggerTest, LinesFromTwoThreadsAndTwoProcessesArriveWhole) {
    ASSERT_TRUE(NativeLogger::Instance().Initialize());
    const std::intptr_t child = StartChild(install_);
    ASSERT_NE(child, -1);
    ASSERT_TRUE(WaitForFile(install_ / "child_ready"));
    // Sent after the child has reported ready, so both loggers are initialized before either
    // process writes its numbered lines.
    std::ofstream(install_ / "go").put('1');
    ::testing::internal::CaptureStdout();
    const bool met = WriteHalvesMeetingTheOther(install_, "Parent", "Child");
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(met) << "the child never wrote half its lines";
    // Waiting for the child before reading ensures that its second half is complete; the exit code
    // also tells whether it met the parent.
    ASSERT_EQ(WaitForChild(child), 0);

    std::map<std::string, int> counts;
    int switches = 0;  // places where the writing process changes
    std::string last_writer;
    const auto lines = Lines(ReadFile(DailyFile()));
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, kLinePattern)) << "torn line: " << line;
        ++counts[match[2]];
        // Start-up lines carry the logger's own tag and do not say which process wrote them, so
        // they do not count as a change of writer.
        if (match[2] != "NativeLogger") {
            if (!last_writer.empty() && last_writer != match[2]) ++switches;
            last_writer = match[2];
        }
        if (match[2] != "NativeLogger") {
            EXPECT_TRUE(std::regex_match(std::string(match[3]),
                                         std::regex(std::string(match[2]) + " thread [12] line \\d+ x{100}")))
                << line;
        }
    }
    EXPECT_EQ(counts["Parent"], 2 * kLinesPerWriter);
    EXPECT_EQ(counts["Child"], 2 * kLinesPerWriter);
    RecordProperty("process_switches", switches);
    // Neither process starts its second half until the other's first half is done. Even the
    // plainest order, parent, child, child, parent, has two switches, whereas lines held back
    // until exit would give one.
    EXPECT_GE(switches, 2) << "one process's lines did not reach the file while it was writing";
}

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one from NativeLoggerTest.
class NativeLoggerRotationTest : public NativeLoggerTest,
                                 public ::testing::WithParamInterface<std::uintmax_t> {};

// The size is examined after every 100th line: the daily file is grown (sparsely) so that the
// 100th line ends exactly at the size under test.
TEST_P(NativeLoggerRotationTest, RotatesOnlyAboveTheLimit) {
    const std::uintmax_t size_at_check = GetParam();
    // A file of exactly the limit stays; one byte more is rotated.
    const bool rotates = size_at_check > NativeLogger::kMaxFileSize;
    ASSERT_TRUE(NativeLogger::Instance().Initialize());  // three lines
    // Archive names of the coming seconds are taken already and must survive untouched.
    std::vector<fs::path> taken;
    // The names run from one second back to ten ahead. A rotation within that span finds its plain
    // name occupied and has to add the suffix _1.
    for (int k = -1; k <= 10; ++k) {
        taken.push_back(logs_ /
                        NativeLogger::ArchiveFileName(norvi::logfile::LocalTime(std::time(nullptr) + k)));
        std::ofstream(taken.back()) << "earlier archive\n";
    }
    ::testing::internal::CaptureStdout();
    // With the three start-up lines this makes 99, so the next line triggers the size check.
    for (int n = 0; n < 96; ++n) NativeLogger::Instance().Info("filler", "Test");
    // The date and time fields have fixed widths, so a zeroed tm gives the same length as the real
    // time. The added 1 is the newline.
    const std::uintmax_t line_length =
        NativeLogger::FormatLine(1, "hundredth", "Test", std::tm{}, 0).size() + 1;
    // The next line is appended at this new end and so finishes exactly at size_at_check.
    fs::resize_file(DailyFile(), size_at_check - line_length);
    NativeLogger::Instance().Info("hundredth", "Test");
    ::testing::internal::GetCapturedStdout();

    for (const fs::path& path : taken) EXPECT_EQ(ReadFile(path), "earlier archive\n") << path;
    std::vector<fs::path> archives;
    for (const fs::path& path : Archives()) {
        // Sets aside the files made above, leaving what the rotation itself produced.
        if (std::find(taken.begin(), taken.end(), path) == taken.end()) archives.push_back(path);
    }
    if (!rotates) {
        EXPECT_TRUE(archives.empty()) << Names(archives);
        EXPECT_EQ(fs::file_size(DailyFile()), size_at_check);
        return;
    }
    ASSERT_EQ(archives.size(), 1u) << Names(archives);
    EXPECT_TRUE(std::regex_match(archives[0].filename().string(), std::regex(R"(norvi_\d{8}_\d{6}_1\.log)")))
        << archives[0];
    // The archive has the full size, so the hundredth line was written before the check and moved
    // along with the file.
    EXPECT_EQ(fs::file_size(archives[0]), size_at_check);
    const std::string archived = ReadFile(archives[0]);
    EXPECT_NE(archived.find("[I] hundredth\n"), std::string::npos);

    const auto lines = Lines(ReadFile(DailyFile()));
    // The new daily file starts with the rotation notice alone; the start-up lines are not
    // repeated.
    ASSERT_EQ(lines.size(), 1u) << ReadFile(DailyFile());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, kLinePattern)) << lines[0];
    EXPECT_EQ(match[1], "INFO");
    EXPECT_EQ(match[2], "NativeLogger");
    EXPECT_EQ(match[3], "日志文件轮转: " + archives[0].string());

    // The writer keeps appending to the new daily file.
    ::testing::internal::CaptureStdout();
    NativeLogger::Instance().Info("after", "Test");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Lines(ReadFile(DailyFile())).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NativeLoggerRotationTest,
                         ::testing::Values(NativeLogger::kMaxFileSize, NativeLogger::kMaxFileSize + 1));

// Another writer archiving the daily file by rename must not leave this one appending to the
// archive: the next check follows the daily name.
TEST_F(NativeLoggerTest, FollowsTheDailyFileAfterAnotherWriterRenamedIt) {
    ASSERT_TRUE(NativeLogger::Instance().Initialize());
    const fs::path moved = logs_ / "norvi_19990101_000000.log";
    fs::rename(DailyFile(), moved);
    ::testing::internal::CaptureStdout();
    for (int n = 0; n < 97; ++n) NativeLogger::Instance().Info("line " + std::to_string(n), "Test");
    NativeLogger::Instance().Info("after the check", "Test");
    ::testing::internal::GetCapturedStdout();
    const std::string daily = ReadFile(DailyFile());
    // A single line also shows that switching to a new file this way writes no rotation notice.
    EXPECT_EQ(Lines(daily).size(), 1u) << daily;
    EXPECT_NE(daily.find("[I] after the check\n"), std::string::npos);
    EXPECT_NE(ReadFile(moved).find("[I] line 96\n"), std::string::npos);
}

#ifdef __linux__
// A rename that fails must not silence the writer for the rest of the run.
TEST_F(NativeLoggerTest, FailedRotationKeepsWritingToTheDailyFile) {
    ASSERT_TRUE(NativeLogger::Instance().Initialize());  // three lines
    // Grown past the limit in advance, so the check at the hundredth line tries to rotate.
    fs::resize_file(DailyFile(), NativeLogger::kMaxFileSize + 1);
    // Append-only blocks the rename but still allows appending, which is the failure wanted here.
    // It comes after the resize, which the attribute would refuse as well.
    NORVI_NEEDS(SetAppendOnly(DailyFile(), true),
                "cannot mark a file append-only here (needs CAP_LINUX_IMMUTABLE)");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (int n = 0; n < 97; ++n) NativeLogger::Instance().Info("line " + std::to_string(n), "Test");
    NativeLogger::Instance().Info("after the failed rotation", "Test");
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    // Cleared before the checks, because an append-only file cannot be deleted and TearDown would
    // fail on it.
    SetAppendOnly(DailyFile(), false);

    EXPECT_EQ(errors.rfind("NativeLogger: 检查日志文件大小失败: ", 0), 0u) << errors;
    // This text would mean that the logger had closed its file for the rotation and not opened it
    // again.
    EXPECT_EQ(errors.find("日志文件未打开"), std::string::npos) << errors;
    EXPECT_TRUE(Archives().empty());
    const std::string daily = ReadFile(DailyFile());
    EXPECT_NE(daily.find("[I] line 96\n"), std::string::npos);
    EXPECT_NE(daily.find("[I] after the failed rotation\n"), std::string::npos);
}
#endif
