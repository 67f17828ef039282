#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <ctime>
#include <exception>

#include <qcoro/qcorotask.h>

#include "app/utils/app_paths.h"

// The application layer's log. Every entry goes to standard output and, once init() has
// succeeded, is appended to the daily file <install dir>/logs/norvi_YYYYMMDD.log, which the
// host's writer appends to as well. The file is archived by copy and truncate when it grows
// past 50 MiB, files older than seven days are deleted at start-up, and getAllLogContentUtf8()
// merges every log file for the log viewer. Logging never throws; every call may block on one
// console and one file write.
class LoggerService {
public:
    // Opens the daily file and sweeps old files; on failure logging stays console-only.
    // Where the daily files go: below `paths`' log folder. The program's AppServices names it
    // when built; until then, and after close(), the running executable's install directory.
    static void useDirectories(AppPaths paths);
    static QCoro::Task<void> init();

    static void d(const QString& message);
    // Also samples the file size: a check starts when the millisecond is a multiple of 100.
    static void i(const QString& message);
    static void w(const QString& message);
    static void e(const QString& message);
    static void e(const QString& message, const std::exception& error);
    static void e(const QString& message, const QString& error);

    // Archives the daily file when it is larger than kMaxFileSize; one check runs at a time.
    static QCoro::Task<void> checkLogFileSize();
    // Deletes every file in the log directory last modified more than seven days ago.
    static QCoro::Task<void> cleanOldLogs();
    // The install directory, the parent of logs/.
    static QCoro::Task<QString> getlogDir(AppPaths paths);
    static QCoro::Task<QString> getlogDir();
    // All .log files, newest first, as one UTF-8 text; failures are reported inside the text.
    // The files' bytes are read into it as they are (each file checked to be UTF-8), so the
    // reading holds about the files' size, once.
    static QCoro::Task<QByteArray> getAllLogContentUtf8();
    // The same reading decoded (norvictl, tests).
    static QCoro::Task<QString> getAllLogContent();
    // What getAllLogContentUtf8 reads, for the log directory `logDir`, on the calling thread;
    // throws what listing the directory throws.
    static QByteArray mergedLogContentUtf8(const QString& logDir);
    static QString mergedLogContent(const QString& logDir);

    static constexpr qint64 kMaxFileSize = 52428800;

    // Formatting pieces, public so that tests can check them without a clock.
    static QString formatTimestamp(std::chrono::system_clock::time_point time);
    static QString dailyFileName(const std::tm& localTime);
    static QString archiveFileName(const std::tm& localTime);

    // Closes the daily file: back to the console-only state before init(). AppServices calls it
    // at teardown.
    static void close();

private:
    // The OS's name as the log's first line gives it (logger_service_win.cpp, _posix.cpp).
    static QString osName();
};
