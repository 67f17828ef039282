#pragma once

#include <QString>
#include <exception>

#include <qcoro/qcorotask.h>

// The application layer's log: one line format, standard output plus the daily file under
// the install directory's logs/, with rotation, retention and the merged reading.
class LoggerService {
public:
    static QCoro::Task<void> init();

    static void d(const QString& message);
    static void i(const QString& message);
    static void w(const QString& message);
    static void e(const QString& message);
    static void e(const QString& message, const std::exception& error);
    static void e(const QString& message, const QString& error);

    static QCoro::Task<void> checkLogFileSize();
    static QCoro::Task<void> cleanOldLogs();
    static QCoro::Task<QString> getlogDir();
    static QCoro::Task<QString> getAllLogContent();
};
