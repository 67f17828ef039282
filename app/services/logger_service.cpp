/*
 * Writes each message to standard output as a level word, a space and the UTF-8 text on one line.
 * Both two-argument forms of e first append the error's text, then take the same path. The
 * coroutines finish without suspending.
 */
#include "app/services/logger_service.h"

#include <cstdio>

#include "app/utils/app_paths.h"

// Minimal writer so that other services can log; the full file output lands separately.
namespace {
void writeLine(const char* level, const QString& message) {
    // The temporary byte array lives until the fprintf call ends, so its pointer stays valid
    // throughout.
    std::fprintf(stdout, "%s %s\n", level, message.toUtf8().constData());
}
}  // namespace

QCoro::Task<void> LoggerService::init() { co_return; }
void LoggerService::d(const QString& message) { writeLine("DEBUG", message); }
void LoggerService::i(const QString& message) { writeLine("INFO", message); }
void LoggerService::w(const QString& message) { writeLine("WARNING", message); }
void LoggerService::e(const QString& message) { writeLine("ERROR", message); }
void LoggerService::e(const QString& message, const std::exception& error) {
    // "Start failed" with what() "timeout" prints "ERROR Start failed  ERROR: timeout".
    writeLine("ERROR", message + "  ERROR: " + QString::fromUtf8(error.what()));
}
void LoggerService::e(const QString& message, const QString& error) {
    writeLine("ERROR", message + "  ERROR: " + error);
}
QCoro::Task<void> LoggerService::checkLogFileSize() { co_return; }
QCoro::Task<void> LoggerService::cleanOldLogs() { co_return; }
QCoro::Task<QString> LoggerService::getlogDir() { co_return AppPaths::installDirectory(); }
QCoro::Task<QString> LoggerService::getAllLogContent() { co_return QString(); }
