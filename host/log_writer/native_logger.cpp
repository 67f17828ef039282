/*
 * Formats log lines and sends them to standard output and a daily file, archiving that file once
 * it grows too large. Initialize must succeed first: it finds the directory, opens the file, sets
 * the initialised flag and only then logs its own messages and sweeps old logs. Until then Log
 * echoes to standard output alone. Log builds the line in a shared buffer, writes it, counts it
 * and at intervals calls CheckAndRotate, which may log in turn, so the one lock is recursive.
 * Failures to open, write or rotate are reported on standard error, since the log file may be what
 * failed.
 */
#include "host/log_writer/native_logger.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <vector>

#include "host/platform/executable_path.h"
#include "host/platform/private_directory.h"
#include "host/platform/user_directories.h"

namespace fs = std::filesystem;

namespace {

// Seven days: 7 * 86400 seconds.
constexpr auto kMaxAge = std::chrono::seconds(604800);
constexpr const char* kTag = "NativeLogger";

std::string ToUtf8(const fs::path& path) {
    // u8string() yields char8_t in C++20, so the bytes are copied unchanged into a plain string.
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

const char* LevelName(int level) {
    switch (level) {
        case 0: return "DEBUG";
        case 1: return "INFO";
        case 2: return "WARNING";
        case 3: return "ERROR";
        case 4: return "FATAL";
        // A level outside 0 to 4 is still logged, as UNKNOWN with the mark [?].
        default: return "UNKNOWN";
    }
}

const char* LevelMark(int level) {
    switch (level) {
        case 0: return "[D]";
        case 1: return "[I]";
        case 2: return "[W]";
        case 3: return "[E]";
        case 4: return "[F]";
        default: return "[?]";
    }
}

std::string FormatTm(const char* format, const std::tm& time) {
    char buffer[64];
    // strftime returns 0 when the text does not fit, which gives an empty string; the formats used
    // here need 19 characters at most for a four-digit year.
    const size_t length = std::strftime(buffer, sizeof buffer, format, &time);
    return std::string(buffer, length);
}

void WriteStream(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Two rotations within one second must not overwrite the first archive: add a counter.
fs::path FreeArchivePath(const fs::path& directory, const std::string& name) {
    fs::path candidate = directory / name;
    const std::string stem = fs::path(name).stem().string();
    // A taken "x.log" leads to "x_1.log", then "x_2.log". The search stops at "_999" even if that
    // exists too; RenameNoReplace then refuses it, so no archive is overwritten.
    for (int n = 1; fs::exists(candidate) && n < 1000; ++n) {
        candidate = directory / (stem + "_" + std::to_string(n) + ".log");
    }
    return candidate;
}

}  // namespace

NativeLogger& NativeLogger::Instance() {
    static NativeLogger instance;  // thread-safe first use
    return instance;
}

NativeLogger::~NativeLogger() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    log_file_.Close();
}

namespace {

// Appends one line (without line break); datetime is "%Y-%m-%d %H:%M:%S".
void AppendLine(std::string& out, int level, const std::string& message, const std::string& tag,
                std::string_view datetime, int milliseconds) {
    // Needs 0 to 999, padded to three digits: 47 becomes ".047". Only the first four characters
    // are appended, without the terminator.
    const char millis[5] = {'.', static_cast<char>('0' + milliseconds / 100),
                            static_cast<char>('0' + milliseconds / 10 % 10),
                            static_cast<char>('0' + milliseconds % 10), '\0'};
    out += '[';
    out += datetime;
    out.append(millis, 4);
    out += "] [";
    out += LevelName(level);
    out += "] [";
    out += tag;
    out += "] ";
    out += LevelMark(level);
    out += ' ';
    out += message;
}

}  // namespace

std::string NativeLogger::FormatLine(int level, const std::string& message, const std::string& tag,
                                     const std::tm& local_time, int milliseconds) {
    std::string line;
    // Shares AppendLine with Log, so a test of this format also covers the lines really written.
    AppendLine(line, level, message, tag, FormatTm("%Y-%m-%d %H:%M:%S", local_time), milliseconds);
    return line;
}

std::string NativeLogger::DailyFileName(const std::tm& local_time) {
    return "norvi_" + FormatTm("%Y%m%d", local_time) + ".log";
}

std::string NativeLogger::ArchiveFileName(const std::tm& local_time) {
    return "norvi_" + FormatTm("%Y%m%d_%H%M%S", local_time) + ".log";
}

std::string NativeLogger::GetInstallDirectory() {
    if (!install_directory_override_.empty()) return ToUtf8(install_directory_override_);
    return ToUtf8(norvi::platform::InstallDirectory());
}

fs::path NativeLogger::LogDirectory() {
    const std::string install = GetInstallDirectory();
    // Goes back through u8string so that the path reads the bytes as UTF-8 and not in the
    // platform's narrow encoding.
    return norvi::platform::UserDirectoriesFor(fs::path(std::u8string(install.begin(), install.end()))).logs;
}

bool NativeLogger::OpenLogFile() {
    std::error_code ec;
    return log_file_.Open(log_file_path_, ec);
}

bool NativeLogger::Initialize() {
    if (initialized_) return true;
    try {
        if (GetInstallDirectory().empty()) {
            WriteStream(stderr, "NativeLogger: 无法获取安装目录\n");
            return false;
        }
        const fs::path log_directory = LogDirectory();
        if (std::string problem; !norvi::platform::EnsurePrivateDirectory(log_directory, true, problem)) {
            WriteStream(stderr, "NativeLogger: 初始化失败: " + problem + "\n");
            return false;
        }
        const std::tm now = norvi::logfile::LocalTime(std::time(nullptr));
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            // The date is taken once, here; a run that passes midnight keeps this name.
            log_file_path_ = log_directory / DailyFileName(now);
            if (!OpenLogFile()) {
                WriteStream(stderr, "NativeLogger: 无法打开日志文件: " + ToUtf8(log_file_path_) + "\n");
                return false;
            }
            // Set only once the file is open, and before the Info calls below, which would
            // otherwise reach standard output alone.
            initialized_ = true;
        }
        Info("NativeLogger初始化成功", kTag);
        Info("日志文件路径: " + ToUtf8(log_file_path_), kTag);
        CleanupOldLogs();
        return true;
    } catch (const std::exception& error) {
        WriteStream(stderr, std::string("NativeLogger: 初始化失败: ") + error.what() + "\n");
        return false;
    }
}

void NativeLogger::Log(int level, const std::string& message, const std::string& tag) {
    if (!initialized_) {
        // Before initialisation the level, tag and time are dropped.
        WriteStream(stdout, "[NativeLogger] " + message + "\n");
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!log_file_.IsOpen()) {
        WriteStream(stderr, "NativeLogger: 日志文件未打开\n");
        return;
    }
    try {
        const auto now = std::chrono::system_clock::now();
        const auto millis_since_epoch =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        // Both parts come from one clock reading, so they cannot disagree: 5047 ms gives second 5
        // and ".047".
        const std::time_t seconds = static_cast<std::time_t>(millis_since_epoch / 1000);
        // Local time is converted once per second: it is the costliest part of a line.
        if (seconds != cached_second_) {
            cached_datetime_ = FormatTm("%Y-%m-%d %H:%M:%S", norvi::logfile::LocalTime(seconds));
            // Recorded after the text is ready, so if formatting throws, the next line tries again
            // instead of using a stale time.
            cached_second_ = seconds;
        }
        buffer_.clear();
        AppendLine(buffer_, level, message, tag, cached_datetime_,
                   static_cast<int>(millis_since_epoch % 1000));
        const size_t line_length = buffer_.size();
        buffer_ += '\n';
        WriteStream(stdout, buffer_);
        // Cuts the "\n" off again so that the file copy can end with the platform's own line
        // break, in the same single write.
        buffer_.resize(line_length);
        buffer_ += norvi::logfile::NativeLineBreak();
        std::error_code ec;
        if (!log_file_.Write(buffer_, ec)) {
            WriteStream(stderr, "NativeLogger: 写入日志失败: " + ec.message() + "\n");
            return;
        }
        ++line_count_;
        if (line_count_ % kRotationCheckInterval == 0) CheckAndRotate();
    } catch (const std::exception& error) {
        WriteStream(stderr, std::string("NativeLogger: 写入日志失败: ") + error.what() + "\n");
    }
}

void NativeLogger::CheckAndRotate() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    try {
        if (log_file_path_.empty()) return;
        // Another process's writer may have archived the file under us: follow the daily name.
        if (log_file_.IsOpen() && !log_file_.RefersTo(log_file_path_)) OpenLogFile();
        if (!fs::exists(log_file_path_)) return;
        // The size is read by path, so bytes appended by the other writer count too. A file of
        // exactly 52428800 bytes (50 * 1048576) stays.
        if (fs::file_size(log_file_path_) <= kMaxFileSize) return;

        const std::tm now = norvi::logfile::LocalTime(std::time(nullptr));
        fs::path archive_path = FreeArchivePath(log_file_path_.parent_path(), ArchiveFileName(now));
        // An open handle would follow the file to its archive name, so it is released here and the
        // daily name is opened afresh below.
        log_file_.Close();
        std::error_code rename_error;
        bool renamed = norvi::logfile::RenameNoReplace(log_file_path_, archive_path, rename_error);
        if (!renamed && rename_error == std::errc::file_exists) {
            // Lost a race for the name with another process: take the next free one.
            archive_path = FreeArchivePath(log_file_path_.parent_path(), ArchiveFileName(now));
            renamed = norvi::logfile::RenameNoReplace(log_file_path_, archive_path, rename_error);
        }
        // Reopen whatever happened, so a failed rename does not silence the rest of the run.
        std::error_code open_error;
        if (!log_file_.Open(log_file_path_, open_error)) {
            WriteStream(stderr, "NativeLogger: 无法打开日志文件: " + ToUtf8(log_file_path_) + "\n");
        }
        // The daily file is still in place and still too large, so a later check tries again.
        if (!renamed) {
            WriteStream(stderr, "NativeLogger: 检查日志文件大小失败: " + rename_error.message() + "\n");
            return;
        }
        // Logged after the reopening, so it goes to the new daily file and names where the old
        // lines went.
        Info("日志文件轮转: " + ToUtf8(archive_path), kTag);
    } catch (const std::exception& error) {
        WriteStream(stderr, std::string("NativeLogger: 检查日志文件大小失败: ") + error.what() + "\n");
    }
}

void NativeLogger::CleanupOldLogs() {
    try {
        const fs::path log_directory = LogDirectory();
        if (!fs::exists(log_directory)) return;
        // Uses the file clock, whose epoch may differ from the system clock's. Age counts from the
        // last write, not from the date in the name.
        const auto cutoff = fs::file_time_type::clock::now() - kMaxAge;
        int deleted = 0;
        std::uintmax_t total = 0;
        for (const auto& entry : fs::directory_iterator(log_directory)) {
            // Subfolders are not entered, and any regular .log file counts, whoever wrote it.
            if (!entry.is_regular_file() || entry.path().extension() != ".log") continue;
            if (entry.last_write_time() < cutoff) {
                // A failure throws and ends the sweep; files not yet visited wait for the next
                // Initialize.
                fs::remove(entry.path());
                ++deleted;
                Info("删除旧日志文件: " + ToUtf8(entry.path()), kTag);
            } else {
                // Only the files that are kept count towards the reported total.
                total += entry.file_size();
            }
        }
        char megabytes[64];
        // Bytes to megabytes: 1572864 / 1048576 prints as "1.50".
        std::snprintf(megabytes, sizeof megabytes, "%.2f", static_cast<double>(total) / 1048576.0);
        Info("日志清理完成: 删除了 " + std::to_string(deleted) + " 个文件，当前日志总大小: " + megabytes +
                 "MB",
             kTag);
    } catch (const std::exception& error) {
        Log(3, std::string("清理旧日志文件失败: ") + error.what(), kTag);
    }
}

void NativeLogger::SetInstallDirectoryForTesting(const fs::path& directory) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Does not move a file already open; the next Initialize uses the new directory.
    install_directory_override_ = directory;
}

void NativeLogger::ResetForTesting() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    log_file_.Close();
    log_file_path_.clear();
    // Lets Initialize run in full again instead of returning at once. The cached time text may
    // stay, as it depends only on the clock.
    initialized_ = false;
    line_count_ = 0;
    install_directory_override_.clear();
}
