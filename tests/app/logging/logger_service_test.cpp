/*
 * Checks how the application's logger writes, rotates, cleans up and reads back its files, and how
 * it shares the daily file with the native logger. Fixture tests work in a temporary install
 * folder: AppServices is made first, then LoggerService::init() opens the daily file and cleans
 * up, after which lines go to both file and console. The tests capture the console or read the
 * folder and take the lines apart with regular expressions. On Linux the binary also starts a copy
 * of itself to write to the same file from a second process.
 */
#include "app/logging/logger_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "app/services/app_services.h"
#include "host/log_writer/log_file.h"
#include "host/log_writer/native_logger.h"
#include "host/platform/executable_path.h"
#include "tests/support/log_test_files.h"
#include "tests/support/needs.h"

// The append-only file and the second process (fork) exist in the Linux build only; the Windows
// writers' two-process case is native_logger_win_test's.
#ifdef __linux__
#include <unistd.h>

#include <sys/wait.h>
#endif

namespace fs = std::filesystem;
using namespace norvi::test;
using namespace std::chrono_literals;

namespace {

#ifdef _WIN32
const std::string kPlatform = "windows";
#else
const std::string kPlatform = "linux";
#endif

// The program's services with their files below `directory`.
AppServices::Options installedIn(const QString& directory) {
    AppServices::Options options;
    options.installDirectory = directory;
    return options;
}

#ifdef __linux__
constexpr const char* kChildEnv = "NORVI_LOGGER_SERVICE_CHILD_DIR";
// Four writers in two processes each write this many, 12000 lines together, so the processes
// overlap long enough to mix their lines.
constexpr int kLinesPerWriter = 3000;

// Both writers at once, one thread each, every line tagged with who wrote it.
void WriteWithBothWriters(const std::string& who) {
    std::thread app([&who] {
        for (int n = 0; n < kLinesPerWriter; ++n) {
            // Warnings start no size check, as the sampling test shows, so this writer does not
            // move lines to an archive midway. 100 of these characters are 300 bytes of UTF-8,
            // which makes a line cut in the middle easy to spot.
            LoggerService::w(QString::fromStdString("[" + who + "] app line " + std::to_string(n) + " ") +
                             QString(100, QChar(u'文')));
        }
    });
    std::thread host([&who] {
        for (int n = 0; n < kLinesPerWriter; ++n) {
            NativeLogger::Instance().Info("host line " + std::to_string(n) + " " + std::string(100, 'x'),
                                          who);
        }
    });
    app.join();
    host.join();
}

// Child mode for the two-process test: this binary started again with kChildEnv set writes
// with both writers into that install directory and exits before any test runs.
const bool kRanAsChild = [] {
    // This runs while the statics are initialised, before main(). A normal run finds no variable
    // and carries on; in the child each path below ends the process, so it never gets to the
    // tests.
    const char* dir = std::getenv(kChildEnv);
    if (dir == nullptr) return false;
    // QCoreApplication keeps references to argc and argv, which have to stay valid for as long as
    // it lives.
    static int argc = 1;
    static char name[] = "child";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    AppServices services(installedIn(QString::fromUtf8(dir)));
    QCoro::waitFor(LoggerService::init());
    NativeLogger::Instance().SetInstallDirectoryForTesting(dir);
    // The exit codes show in the parent's status what failed: 3 for the native logger, 4 when "go"
    // does not appear, 0 for success.
    if (!NativeLogger::Instance().Initialize()) std::_Exit(3);
    // Both loggers are ready before this file appears, and the parent creates "go" only after
    // seeing it, so a slow start-up does not use up the time in which both should write.
    std::ofstream(fs::path(dir) / "child_ready").put('1');
    if (!WaitForFile(fs::path(dir) / "go")) std::_Exit(4);
    WriteWithBothWriters("Child");
    // _Exit runs no destructors and flushes no stream, so a line counts only if it is in the file
    // when its log call returns.
    std::_Exit(0);
}();
#endif

// Level tag (with its colour bytes), time, message.
const std::regex kAppLine(
    "(\\[D\\]|\x1b\\[38;5;12m\\[I\\]\x1b\\[0m|\x1b\\[38;5;208m\\[W\\]\x1b\\[0m|\x1b\\[38;5;196m\\[E\\]\x1b\\["
    "0m)"
    " TIME: (\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}(\\d{3})?) (.*)");
// Groups are level, source tag and message. A line cannot fit both patterns: this one begins with
// a bracketed date, kAppLine with the level tag.
const std::regex kNativeLine(
    R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[(DEBUG|INFO|WARNING|ERROR|FATAL|UNKNOWN)\] \[([^\]]*)\] \[[DIWEF?]\] (.*))");

// Messages of the app lines in text, checking each line's shape on the way.
std::vector<std::string> AppMessages(const std::string& text) {
    std::vector<std::string> messages;
    for (const std::string& line : Lines(text)) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, kAppLine)) << line;
        if (match[3].matched) {
            EXPECT_NE(match[3], "000") << "microseconds shown although zero: " << line;
        }
        // A line of another shape fails the check above but still adds an empty message, so the
        // callers' counts and positions stay in step with the lines.
        messages.push_back(match[4]);
    }
    return messages;
}

// Each test gets its own folder and AppServices, while the native logger is one instance for the
// whole process and so is reset before and after. Tests that need the daily file call Init() or
// LoggerService::init() themselves, since some look at the state before it.
class LoggerServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        install_ = dir_.path();
        logs_ = fs::path(install_.toStdString()) / "logs";
        NativeLogger::Instance().ResetForTesting();
        services_.emplace(installedIn(install_));
    }
    void TearDown() override {
        // Done while dir_ still exists: the folder is removed only after TearDown(), and Windows
        // can refuse to delete a file that is still open.
        services_.reset();  // closes the daily file
        NativeLogger::Instance().ResetForTesting();
    }

    // init() with its console lines swallowed.
    void Init() {
        ::testing::internal::CaptureStdout();
        QCoro::waitFor(LoggerService::init());
        ::testing::internal::GetCapturedStdout();
    }

    fs::path DailyFile() const {
        return logs_ /
               LoggerService::dailyFileName(norvi::logfile::LocalTime(std::time(nullptr))).toStdString();
    }

    std::vector<fs::path> FilesBesideDaily() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(logs_)) {
            if (entry.path() != DailyFile()) files.push_back(entry.path());
        }
        return files;
    }

    QTemporaryDir dir_;
    QString install_;
    fs::path logs_;
    std::optional<AppServices> services_;
};

}  // namespace

TEST(LoggerServiceFormat, TimestampShowsMicrosecondsOnlyWhenNotZero) {
    std::tm local = MakeTm(2024, 1, 5, 14, 5, 30);
    // mktime() takes the fields as local time and the formatter prints local time, so the expected
    // text does not depend on the machine's zone.
    const auto base = std::chrono::system_clock::from_time_t(std::mktime(&local));
    struct Case {
        std::chrono::microseconds offset;
        const char* text;
    };
    // 123000us has nothing below the millisecond and ends in .123, while 7us shows the zero
    // millisecond part and then its own digits, .000007.
    for (const Case& c :
         {Case{0us, "2024-01-05T14:05:30.000"}, Case{123000us, "2024-01-05T14:05:30.123"},
          Case{123456us, "2024-01-05T14:05:30.123456"}, Case{7us, "2024-01-05T14:05:30.000007"},
          Case{999999us, "2024-01-05T14:05:30.999999"}}) {
        EXPECT_EQ(LoggerService::formatTimestamp(base + c.offset).toStdString(), c.text);
    }
}

TEST(LoggerServiceFormat, FileNames) {
    EXPECT_EQ(LoggerService::dailyFileName(MakeTm(2024, 1, 5, 9, 5, 7)), "norvi_20240105.log");
    struct Case {
        std::tm time;
        const char* name;
    };
    // Hour, minute and second are joined without leading zeros: 09:05:07 becomes 957 and midnight
    // 000, so this part has three to six digits, as the rotation test's pattern allows.
    for (const Case& c : {Case{MakeTm(2024, 1, 5, 9, 5, 7), "norvi_20240105_957.log"},
                          Case{MakeTm(2024, 1, 5, 0, 0, 0), "norvi_20240105_000.log"},
                          Case{MakeTm(2024, 12, 31, 23, 59, 58), "norvi_20241231_235958.log"}}) {
        EXPECT_EQ(LoggerService::archiveFileName(c.time), c.name);
    }
}

TEST_F(LoggerServiceTest, BeforeInitEveryLevelGoesToTheConsoleOnly) {
    ::testing::internal::CaptureStdout();
    LoggerService::d("[Test] 调试");
    LoggerService::i("[Test] 信息");
    LoggerService::w("[Test] 警告");
    LoggerService::e("[Test] 错误");
    LoggerService::e("[Test] 失败:", std::runtime_error("Exception: 网络错误"));
    LoggerService::e("[Test] 失败:", QStringLiteral("第一行\n第二行"));
    const std::string console = ::testing::internal::GetCapturedStdout();

    const std::vector<std::string> lines = Lines(console);
    // Six calls, seven lines: the last message holds a line break, and its second half has no
    // prefix.
    ASSERT_EQ(lines.size(), 7u) << console;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"[D]", "[Test] 调试"},
        {"\x1b[38;5;12m[I]\x1b[0m", "[Test] 信息"},
        {"\x1b[38;5;208m[W]\x1b[0m", "[Test] 警告"},
        {"\x1b[38;5;196m[E]\x1b[0m", "[Test] 错误"},
        {"\x1b[38;5;196m[E]\x1b[0m", "[Test] 失败:  ERROR: Exception: 网络错误"},
        {"\x1b[38;5;196m[E]\x1b[0m", "[Test] 失败:  ERROR: 第一行"},
    };
    for (size_t n = 0; n < expected.size(); ++n) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[n], match, kAppLine)) << lines[n];
        EXPECT_EQ(match[1], expected[n].first);
        EXPECT_EQ(match[4], expected[n].second);
    }
    EXPECT_EQ(lines[6], "第二行");  // a line break inside a message is written unchanged
    EXPECT_FALSE(fs::exists(logs_));
}

TEST_F(LoggerServiceTest, InitWritesTheDailyFileInTheLineFormat) {
    ::testing::internal::CaptureStdout();
    QCoro::waitFor(LoggerService::init());
    LoggerService::d("[Test] 调试");
    LoggerService::e("[Test] 失败:", std::runtime_error("Exception: 网络错误"));
    const std::string console = ::testing::internal::GetCapturedStdout();

    // Joined as text with "/", the way the logger reports it, rather than as an fs::path, whose
    // separator differs on Windows.
    const std::string dailyPath = (install_ + "/logs/").toStdString() + DailyFile().filename().string();
    const std::vector<std::string> fileMessages = AppMessages(ReadFile(DailyFile()));
    const std::vector<std::string> expectedFile = {
        "LoggerService初始化成功",
        "日志文件路径: " + dailyPath,
        "日志清理完成: 删除了 0 个文件，当前日志总大小: 0.00MB",
        "[Test] 调试",
        "[Test] 失败:  ERROR: Exception: 网络错误",
    };
    EXPECT_EQ(fileMessages, expectedFile);
    // The console saw the same entries, preceded by the two lines from before the file existed.
    const std::vector<std::string> consoleLines = Lines(console);
    // Five entries in the file plus two printed before it was open make seven. The second of those
    // two is plain text without level and time, so it is compared whole.
    ASSERT_EQ(consoleLines.size(), 7u) << console;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(consoleLines[0], match, kAppLine));
    EXPECT_EQ(match[4], kPlatform + "日志：使用目录 " + install_.toStdString());
    EXPECT_EQ(consoleLines[1], "日志目录: " + install_.toStdString() + "/logs");
    EXPECT_EQ(std::vector<std::string>(consoleLines.begin() + 2, consoleLines.end()),
              Lines(ReadFile(DailyFile())));
}

TEST_F(LoggerServiceTest, InitFailureKeepsLoggingOnTheConsole) {
    // A plain file with the folder's name makes creating the folder fail. At the end it must still
    // be an empty file: the logger neither replaces it nor writes to it.
    QFile blocker(install_ + "/logs");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ::testing::internal::CaptureStdout();
    QCoro::waitFor(LoggerService::init());
    LoggerService::i("[Test] 之后");
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("\x1b[38;5;196m[E]\x1b[0m TIME: "), std::string::npos);
    EXPECT_NE(console.find(" LoggerService初始化失败，使用控制台输出: "), std::string::npos) << console;
    EXPECT_NE(console.find(" [Test] 之后\n"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(logs_));
    EXPECT_EQ(ReadFile(logs_), "");
}

class LoggerServiceRotationTest : public LoggerServiceTest, public ::testing::WithParamInterface<qint64> {};

TEST_P(LoggerServiceRotationTest, RotatesOnlyAboveTheLimit) {
    const qint64 size = GetParam();
    const bool rotates = size > LoggerService::kMaxFileSize;
    Init();
    // Archive names of the coming seconds are taken already and must survive untouched.
    std::vector<fs::path> taken;
    // Twelve names, from one second ago to ten ahead, so the rotation finds its name taken
    // whichever of these seconds it runs in and has to add a suffix, the "_1" in the pattern
    // below.
    for (int k = -1; k <= 10; ++k) {
        taken.push_back(
            logs_ /
            LoggerService::archiveFileName(norvi::logfile::LocalTime(std::time(nullptr) + k)).toStdString());
        std::ofstream(taken.back(), std::ios::binary) << "earlier archive\n";
    }
    { std::ofstream(DailyFile(), std::ios::app | std::ios::binary) << "first line\n"; }
    // resize_file fills up with zero bytes behind the text, a quick way to reach an exact size. It
    // follows the append, so "first line" stays fourth in the file, after the three lines of
    // init().
    fs::resize_file(DailyFile(), static_cast<std::uintmax_t>(size));

    ::testing::internal::CaptureStdout();
    QCoro::waitFor(LoggerService::checkLogFileSize());
    QCoro::waitFor(LoggerService::checkLogFileSize());  // a second check right after changes nothing more
    LoggerService::w("[Test] 之后");
    ::testing::internal::GetCapturedStdout();

    for (const fs::path& path : taken) EXPECT_EQ(ReadFile(path), "earlier archive\n") << path;
    std::vector<fs::path> archives;
    for (const fs::path& path : FilesBesideDaily()) {
        if (std::find(taken.begin(), taken.end(), path) == taken.end()) archives.push_back(path);
    }
    if (!rotates) {
        EXPECT_TRUE(archives.empty()) << Names(archives);
        EXPECT_GT(fs::file_size(DailyFile()), static_cast<std::uintmax_t>(size));
        return;
    }
    ASSERT_EQ(archives.size(), 1u) << Names(archives);
    EXPECT_TRUE(
        std::regex_match(archives[0].filename().string(), std::regex(R"(norvi_\d{8}_\d{3,6}_1\.log)")))
        << archives[0];
    EXPECT_EQ(fs::file_size(archives[0]), static_cast<std::uintmax_t>(size));
    std::ifstream archived(archives[0], std::ios::binary);
    std::string head;
    std::getline(archived, head);
    std::getline(archived, head);
    std::getline(archived, head);
    std::getline(archived, head);
    EXPECT_EQ(head, "first line");
    const std::string archivePath = (install_ + "/logs/").toStdString() + archives[0].filename().string();
    EXPECT_EQ(AppMessages(ReadFile(DailyFile())),
              (std::vector<std::string>{"日志文件轮转: " + archivePath, "[Test] 之后"}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, LoggerServiceRotationTest,
                         ::testing::Values(LoggerService::kMaxFileSize, LoggerService::kMaxFileSize + 1));

// Only info lines sample the size: warnings for a while rotate nothing, info lines soon do.
TEST_F(LoggerServiceTest, InfoLinesSampleTheSizeCheck) {
    Init();
    fs::resize_file(DailyFile(), LoggerService::kMaxFileSize + 1);
    ::testing::internal::CaptureStdout();
    // Logs until the span is over or done() is true. processEvents() is needed in between, since
    // the size check runs asynchronously and would otherwise not get on.
    auto logFor = [](std::chrono::milliseconds span, auto log, auto done) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end && !done()) {
            log();
            QCoreApplication::processEvents();
        }
    };
    // The archive appears before the daily file is emptied, so its presence alone would end the
    // wait in the middle of a rotation.
    auto rotated = [this] { return !FilesBesideDaily().empty() && fs::file_size(DailyFile()) < 1024 * 1024; };
    logFor(
        300ms, [] { LoggerService::w("[Test] 警告"); }, [] { return false; });
    const bool rotatedByWarnings = !FilesBesideDaily().empty();
    logFor(
        10s, [] { LoggerService::i("[Test] 信息"); }, rotated);
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(rotatedByWarnings);
    EXPECT_TRUE(rotated());
}

// Two checks overlap while the copy runs and lines keep arriving: one archive, nothing lost.
TEST_F(LoggerServiceTest, OverlappingChecksArchiveOnceAndLoseNothing) {
    Init();
    const std::uintmax_t initial = fs::file_size(DailyFile());
    fs::resize_file(DailyFile(), LoggerService::kMaxFileSize + 1);
    ::testing::internal::CaptureStdout();
    // A QCoro task starts running when it is called, so the second check begins before the first
    // has been waited for.
    QCoro::Task<void> first = LoggerService::checkLogFileSize();
    QCoro::Task<void> second = LoggerService::checkLogFileSize();
    // These lines arrive before either task is waited for. They have to end up in the archive, and
    // the new daily file may hold the rotation line only.
    for (int n = 0; n < 20; ++n) LoggerService::w(QString("[Test] 复制期间 %1").arg(n));
    QCoro::waitFor(first);
    QCoro::waitFor(second);
    ::testing::internal::GetCapturedStdout();

    const std::vector<fs::path> archives = FilesBesideDaily();
    ASSERT_EQ(archives.size(), 1u) << Names(archives);
    const std::string archived = ReadFile(archives[0]);
    EXPECT_GT(archived.size(), LoggerService::kMaxFileSize);
    for (int n = 0; n < 20; ++n) {
        EXPECT_NE(archived.find(" [Test] 复制期间 " + std::to_string(n) + "\n"), std::string::npos) << n;
    }
    const std::vector<std::string> daily = AppMessages(ReadFile(DailyFile()));
    ASSERT_EQ(daily.size(), 1u);
    EXPECT_EQ(daily[0].rfind("日志文件轮转: ", 0), 0u);
    EXPECT_GT(initial, 0u);
}

// The host's writer archives by renaming; the next check makes this writer follow the daily name.
TEST_F(LoggerServiceTest, FollowsTheDailyFileAfterTheHostRenamedIt) {
    Init();
    const fs::path moved = logs_ / "norvi_19990101_000000.log";
    // The open file keeps its identity under the new name, so without the check the next warning
    // would land in the moved file.
    fs::rename(DailyFile(), moved);
    ::testing::internal::CaptureStdout();
    QCoro::waitFor(LoggerService::checkLogFileSize());
    LoggerService::w("[Test] 之后");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(AppMessages(ReadFile(DailyFile())), std::vector<std::string>{"[Test] 之后"});
    EXPECT_EQ(ReadFile(moved).find("之后"), std::string::npos);
}

#ifdef __linux__
// A rotation that cannot truncate reports it, leaves no archive behind and loses nothing.
TEST_F(LoggerServiceTest, FailedRotationIsReportedAndKeepsTheDailyFile) {
    Init();
    fs::resize_file(DailyFile(), LoggerService::kMaxFileSize + 1);
    // An append-only file takes new lines and can be copied but not truncated, so the rotation
    // fails after its copy.
    NORVI_NEEDS(SetAppendOnly(DailyFile(), true),
                "cannot mark a file append-only here (needs CAP_LINUX_IMMUTABLE)");
    ::testing::internal::CaptureStdout();
    QCoro::waitFor(LoggerService::checkLogFileSize());
    LoggerService::w("[Test] 之后");
    ::testing::internal::GetCapturedStdout();
    // The mark has to go before the fixture ends, because such a file cannot be deleted with the
    // folder.
    SetAppendOnly(DailyFile(), false);

    EXPECT_TRUE(FilesBesideDaily().empty());
    EXPECT_GT(fs::file_size(DailyFile()), static_cast<std::uintmax_t>(LoggerService::kMaxFileSize + 1));
    std::ifstream daily(DailyFile(), std::ios::binary);
    // Skips the filled-up part; what follows was written after the file was resized: the failure
    // report and the warning.
    daily.seekg(LoggerService::kMaxFileSize + 1);
    std::string rest((std::istreambuf_iterator<char>(daily)), std::istreambuf_iterator<char>());
    const std::vector<std::string> messages = AppMessages(rest);
    ASSERT_EQ(messages.size(), 2u) << rest;
    EXPECT_EQ(messages[0].rfind("检查日志文件大小失败: ", 0), 0u) << messages[0];
    EXPECT_EQ(messages[1], "[Test] 之后");
}
#endif

TEST_F(LoggerServiceTest, RetentionDeletesEveryFileOlderThanSevenDays) {
    // The files are laid out before Init() because the cleaning runs there.
    fs::create_directories(logs_);
    const auto now = fs::file_time_type::clock::now();
    struct Aged {
        const char* name;
        std::chrono::seconds age;
        bool survives;
    };
    const std::vector<Aged> files = {
        {"norvi_20200101.log", 7 * 24h + 1s, false},
        {"notes.txt", 8 * 24h, false},
        {"recent.log", 6 * 24h, true},
    };
    for (const Aged& f : files) {
        std::ofstream(logs_ / f.name) << std::string(1048576, 'a');
        // Dated after the stream is closed, since writing sets the time to now. Seven days and one
        // second is just over the limit.
        fs::last_write_time(logs_ / f.name, now - f.age);
    }
    fs::create_directories(logs_ / "old_folder");
    std::error_code unsupported;  // the C runtime on Windows cannot date a folder
    fs::last_write_time(logs_ / "old_folder", now - 30 * 24h, unsupported);

    Init();
    for (const Aged& f : files) EXPECT_EQ(fs::exists(logs_ / f.name), f.survives) << f.name;
    EXPECT_TRUE(fs::is_directory(logs_ / "old_folder"));

    std::vector<std::string> messages = AppMessages(ReadFile(DailyFile()));
    ASSERT_EQ(messages.size(), 5u);
    // The order in which a folder is listed is not fixed, so the two deletion lines between the
    // two opening lines and the summary are sorted first.
    std::sort(messages.begin() + 2, messages.begin() + 4);
    const std::string logDir = install_.toStdString() + "/logs/";
    EXPECT_EQ(messages[2], "删除旧日志文件: " + logDir + "norvi_20200101.log");
    EXPECT_EQ(messages[3], "删除旧日志文件: " + logDir + "notes.txt");
    // recent.log's MiB plus the daily file's few hundred bytes.
    EXPECT_EQ(messages[4], "日志清理完成: 删除了 2 个文件，当前日志总大小: 1.00MB");
}

TEST_F(LoggerServiceTest, MergedReadingWithoutLogDirectory) {
    EXPECT_EQ(QCoro::waitFor(LoggerService::getAllLogContent()), "没有找到日志文件");
    fs::create_directories(logs_);
    std::ofstream(logs_ / "notes.txt") << "not a log\n";
    EXPECT_EQ(QCoro::waitFor(LoggerService::getAllLogContent()), "没有找到日志文件");
}

TEST_F(LoggerServiceTest, MergedReadingNewestFirstWithUnreadableFileReported) {
    fs::create_directories(logs_);
    const auto now = fs::file_time_type::clock::now();
    struct File {
        const char* name;
        std::string content;
        std::chrono::seconds age;
    };
    // 1535 + 1 bytes are 1536, shown as 1.50KB; the other two logs have 7 bytes each, 0.0068
    // rounded to 0.01KB. 0xC3 must be followed by a continuation byte, which 0x28 is not, so the
    // middle file is not valid UTF-8.
    const std::vector<File> files = {
        {"norvi_20240103.log", std::string(1535, 'o') + "\n", 3h},
        {"norvi_20240105.log", "新的\n", 1h},
        {"norvi_20240104_957.log", "\xc3\x28 bad\n", 2h},
        {"notes.txt", "ignored\n", 0s},
    };
    for (const File& f : files) {
        std::ofstream(logs_ / f.name, std::ios::binary) << f.content;
        fs::last_write_time(logs_ / f.name, now - f.age);
    }
    const QString text = QCoro::waitFor(LoggerService::getAllLogContent());
    const QString badPath = install_ + "/logs/norvi_20240104_957.log";
    const QString expectedHead = QStringLiteral(
        "=== 完整日志内容 (合并原生与Qt界面层日志) ===\n"
        "日志文件数量: 3\n"
        "\n"
        "=== norvi_20240105.log (0.01KB) ===\n"
        "新的\n"
        "\n"
        "\n"
        "=== norvi_20240104_957.log (0.01KB) ===\n"
        "读取文件失败: ");
    ASSERT_TRUE(text.startsWith(expectedHead)) << text.toStdString();
    const QString expectedTail =
        QStringLiteral("\n\n=== norvi_20240103.log (1.50KB) ===\n") + QString(1535, 'o') + "\n\n\n";
    EXPECT_TRUE(text.endsWith(expectedTail)) << text.toStdString();
    // Cuts out what stands between the fixed head and tail: the reason for the failure, whose
    // wording is left open apart from being one line and naming UTF-8.
    const QString failure =
        text.mid(expectedHead.size(), text.size() - expectedHead.size() - expectedTail.size());
    EXPECT_FALSE(failure.contains('\n'));
    EXPECT_TRUE(failure.contains("UTF-8")) << failure.toStdString();
}

#ifdef __linux__
// Both writers, each from its own thread, in this process and in a second one at once.
TEST_F(LoggerServiceTest, BothWritersFromTwoThreadsAndTwoProcessesArriveWhole) {
    Init();
    NativeLogger::Instance().SetInstallDirectoryForTesting(install_.toStdString());
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(NativeLogger::Instance().Initialize());
    const std::string self = norvi::platform::ExecutablePath().string();
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(kChildEnv, install_.toUtf8().constData(), 1);
        // The child inherits the captured standard output; its console lines go to /dev/null
        // instead.
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::execl(self.c_str(), self.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl() failed. _Exit keeps the forked copy from running the parent's
        // exit handlers.
        std::_Exit(127);
    }
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitForFile(fs::path(install_.toStdString()) / "child_ready"));
    std::ofstream(fs::path(install_.toStdString()) / "go").put('1');
    WriteWithBothWriters("Parent");
    ::testing::internal::GetCapturedStdout();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::map<std::string, int> counts;
    int switches = 0;  // places where the writing process changes
    std::string lastWriter;
    auto seen = [&](const std::string& writer) {
        if (!lastWriter.empty() && lastWriter != writer) ++switches;
        lastWriter = writer;
    };
    // The character is three bytes to this byte-wise regex, so it needs the group for {100} to
    // repeat the whole of it.
    const std::regex appMessage(R"(\[(Parent|Child)\] app line \d+ (文){100})");
    const std::regex hostMessage(R"(host line \d+ x{100})");
    for (const std::string& line : Lines(ReadFile(DailyFile()))) {
        std::smatch match;
        if (std::regex_match(line, match, kAppLine)) {
            std::smatch inner;
            const std::string message = match[4];
            if (std::regex_match(message, inner, appMessage)) {
                ++counts["app " + std::string(inner[1])];
                seen(inner[1]);
            }
        } else if (std::regex_match(line, match, kNativeLine)) {
            // Start-up lines carry other tags and are left out. A damaged app line that still fits
            // the outer pattern is missing from the counts below.
            if (match[2] == "Parent" || match[2] == "Child") {
                EXPECT_TRUE(std::regex_match(std::string(match[3]), hostMessage)) << line;
                ++counts["host " + std::string(match[2])];
                seen(match[2]);
            }
        } else {
            ADD_FAILURE() << "torn line: " << line;
        }
    }
    EXPECT_EQ(counts["app Parent"], kLinesPerWriter);
    EXPECT_EQ(counts["app Child"], kLinesPerWriter);
    EXPECT_EQ(counts["host Parent"], kLinesPerWriter);
    EXPECT_EQ(counts["host Child"], kLinesPerWriter);
    RecordProperty("process_switches", switches);
    // One process after the other would give one switch; two or more need lines of one between
    // lines of the other.
    EXPECT_GE(switches, 2) << "the two processes did not write at the same time";
}
#endif
