#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include "host/log_writer/log_file.h"

// The host's log writer: one process-wide instance appending timestamped lines to the daily
// file under <install dir>/logs/, shared with the application layer's writer, and echoing each
// line to standard output. Safe to call from any thread; a call blocks on the writer's lock
// and on one file write.
class NativeLogger {
public:
    static NativeLogger& Instance();

    // Opens the daily file and sweeps old logs; true at once when already initialised.
    bool Initialize();
    void Log(int level, const std::string& message, const std::string& tag);
    void Info(const std::string& message, const std::string& tag) { Log(1, message, tag); }
    // Archives the daily file when it has grown past the size limit; called from Log.
    void CheckAndRotate();
    // Deletes .log files older than seven days from the log directory; called from Initialize.
    void CleanupOldLogs();
    // The folder of the running executable as UTF-8, or empty when it cannot be found.
    std::string GetInstallDirectory();

    // Line format pieces, public so that tests can check them without a clock.
    static std::string FormatLine(int level, const std::string& message, const std::string& tag,
                                  const std::tm& local_time, int milliseconds);
    static std::string DailyFileName(const std::tm& local_time);
    static std::string ArchiveFileName(const std::tm& local_time);

    static constexpr std::uintmax_t kMaxFileSize = 52428800;
    static constexpr int kRotationCheckInterval = 100;

    // Tests only: run against another install directory and return to the uninitialised state.
    void SetInstallDirectoryForTesting(const std::filesystem::path& directory);
    void ResetForTesting();

    ~NativeLogger();
    NativeLogger(const NativeLogger&) = delete;
    NativeLogger& operator=(const NativeLogger&) = delete;

private:
    NativeLogger() = default;
    std::filesystem::path LogDirectory();
    bool OpenLogFile();

    norvi::logfile::AppendFile log_file_;
    std::recursive_mutex lock_;
    std::filesystem::path log_file_path_;
    std::atomic<bool> initialized_{false};
    std::int64_t line_count_ = 0;
    std::filesystem::path install_directory_override_;
    // Reused per line under the lock.
    std::time_t cached_second_ = -1;
    std::string cached_datetime_;
    std::string buffer_;
};
