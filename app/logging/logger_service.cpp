#include "app/logging/logger_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorothread.h>

#include "app/utils/app_paths.h"
#include "app/utils/errors.h"
#include "host/log_writer/log_file.h"
#include "host/platform/private_directory.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kMaxAge = std::chrono::seconds(604800);

// The logging facility: standard output always, the daily file once init() has opened it.
struct Facility {
    std::mutex mutex;
    norvi::logfile::AppendFile file;
    QString filePath;  // empty while console-only
};

Facility& facility() {
    static Facility instance;
    return instance;
}

struct State {
    QString currentLogFile;  // the file the size check examines
    AppPaths paths;          // where logs/ is
    bool checkRunning = false;
};

State& state() {
    static State instance;
    return instance;
}

fs::path toPath(const QString& text) {
    return fs::path(text.toStdU16String());
}

// Appends the ISO time of time; the local date and time of day are converted once per second
// and thread, which is most of the cost of a line.
void appendTimestamp(std::string& out, std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    auto wholeSeconds = micros / 1000000;
    auto subMicros = micros % 1000000;
    if (subMicros < 0) {
        subMicros += 1000000;
        wholeSeconds -= 1;
    }
    thread_local long long cachedSecond = -1;
    thread_local char cachedText[32];
    thread_local int cachedLength = 0;
    if (wholeSeconds != cachedSecond) {
        const std::tm t = norvi::logfile::LocalTime(static_cast<std::time_t>(wholeSeconds));
        cachedLength =
            std::snprintf(cachedText, sizeof cachedText, "%04d-%02d-%02dT%02d:%02d:%02d.", t.tm_year + 1900,
                          t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        cachedSecond = wholeSeconds;
    }
    out.append(cachedText, cachedLength);
    const int millis = static_cast<int>(subMicros / 1000);
    const int restMicros = static_cast<int>(subMicros % 1000);
    const char digits[6] = {
        static_cast<char>('0' + millis / 100),         static_cast<char>('0' + millis / 10 % 10),
        static_cast<char>('0' + millis % 10),          static_cast<char>('0' + restMicros / 100),
        static_cast<char>('0' + restMicros / 10 % 10), static_cast<char>('0' + restMicros % 10)};
    out.append(digits, restMicros == 0 ? 3 : 6);
}

// Appends text as UTF-8 without an intermediate array.
void appendUtf8(std::string& out, const QString& text) {
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(encoder.requiredSpace(text.size())));
    char* end = encoder.appendToBuffer(out.data() + start, text);
    out.resize(static_cast<size_t>(end - out.data()));
}

void writeEntry(const char* tag, const QString& message, const QString* error,
                std::chrono::system_clock::time_point time = std::chrono::system_clock::now()) {
    thread_local std::string entry;
    entry.clear();
    entry += tag;
    entry += " TIME: ";
    appendTimestamp(entry, time);
    entry += ' ';
    appendUtf8(entry, message);
    if (error) {
        entry += "  ERROR: ";
        appendUtf8(entry, *error);
    }
    entry += '\n';

    Facility& f = facility();
    std::lock_guard<std::mutex> guard(f.mutex);
    std::fwrite(entry.data(), 1, entry.size(), stdout);
    std::fflush(stdout);
    if (f.file.IsOpen()) {
        std::error_code ec;
        if (!f.file.Write(entry, ec)) {
            const QByteArray report =
                "LoggerService: 写入日志文件失败: " + QByteArray::fromStdString(ec.message()) + "\n";
            std::fwrite(report.constData(), 1, static_cast<size_t>(report.size()), stderr);
        }
    }
}

// Constant-initialised, so that logging from other static initialisers sees them.
constexpr const char kDebugTag[] = "[D]";
constexpr const char kInfoTag[] = "\x1b[38;5;12m[I]\x1b[0m";
constexpr const char kWarningTag[] = "\x1b[38;5;208m[W]\x1b[0m";
constexpr const char kErrorTag[] = "\x1b[38;5;196m[E]\x1b[0m";

void useConsoleOnly() {
    Facility& f = facility();
    std::lock_guard<std::mutex> guard(f.mutex);
    f.file.Close();
    f.filePath.clear();
}

// The host's writer archives by renaming; a handle still open on the old name would keep
// writing into the archive, so follow the daily name again.
void followDailyFile() {
    Facility& f = facility();
    std::lock_guard<std::mutex> guard(f.mutex);
    if (f.filePath.isEmpty() || !f.file.IsOpen()) return;
    const fs::path path = toPath(f.filePath);
    if (f.file.RefersTo(path)) return;
    std::error_code ec;
    norvi::logfile::AppendFile reopened;
    if (reopened.Open(path, ec)) f.file = std::move(reopened);
}

// Runs work on a short-lived thread so that large file copies and reads leave the UI
// thread free; rethrows whatever the work threw. Callers pass a named std::function: GCC 12
// destroys a lambda temporary inside a co_await expression twice.
template <typename Result>
QCoro::Task<Result> runInWorker(std::function<Result()> work) {
    Result result{};
    std::exception_ptr error;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            result = work();
        } catch (...) {
            error = std::current_exception();
        }
    }));
    thread->start();
    co_await qCoro(thread.get()).waitForFinished();
    if (error) std::rethrow_exception(error);
    co_return result;
}

// Appends src's bytes from offset on to dst; returns the offset reached.
qint64 copyFrom(const QString& source, qint64 offset, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error(in.errorString().toStdString());
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        throw std::runtime_error(out.errorString().toStdString());
    if (!in.seek(offset)) throw std::runtime_error(in.errorString().toStdString());
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 read = in.read(buffer.data(), buffer.size());
        if (read < 0) throw std::runtime_error(in.errorString().toStdString());
        if (read == 0) break;
        if (out.write(buffer.constData(), read) != read)
            throw std::runtime_error(out.errorString().toStdString());
        offset += read;
    }
    if (!out.flush()) throw std::runtime_error(out.errorString().toStdString());
    return offset;
}

// Creates the archive under a name nobody uses yet (two rotations within a second, or two
// times with the same unpadded digits, would otherwise collide) and returns its path.
QString reserveArchive(const QString& directory, const QString& name) {
    const QString stem = name.chopped(4);  // without ".log"
    for (int n = 0; n < 1000; ++n) {
        const QString path = directory + "/" + (n == 0 ? name : stem + "_" + QString::number(n) + ".log");
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return path;
        if (!file.exists()) throw std::runtime_error(file.errorString().toStdString());
    }
    throw std::runtime_error("没有可用的归档文件名: " + name.toStdString());
}

struct LogEntry {
    fs::path path;
    fs::file_time_type modified;
};

constexpr QByteArrayView kUtf8Bom("\xEF\xBB\xBF");

// Appends what is left of `in` to `out`, read straight into out's buffer (the size it had when
// opened, then more while a writer still appends); false on a read error.
bool appendRest(QFile& in, QByteArray& out) {
    qsizetype at = out.size();
    qint64 room = std::max<qint64>(in.size() - in.pos(), 0) + 1;
    for (;;) {
        out.resize(at + static_cast<qsizetype>(room));
        const qint64 read = in.read(out.data() + at, room);
        if (read < 0) return false;
        at += static_cast<qsizetype>(read);
        if (read < room) break;
        room = 1 << 16;
    }
    out.truncate(at);
    return true;
}

}  // namespace

QByteArray LoggerService::mergedLogContentUtf8(const QString& logDir) {
    std::vector<LogEntry> files;
    std::set<fs::path> seen;
    const fs::path directory = toPath(logDir);
    if (fs::is_directory(directory)) {
        for (const auto& entry : fs::directory_iterator(directory)) {
            if (!entry.is_regular_file()) continue;
            const QString name = QString::fromStdU16String(entry.path().filename().u16string());
            if (!name.endsWith(".log") || !seen.insert(entry.path()).second) continue;
            files.push_back({entry.path(), entry.last_write_time()});
        }
    }
    if (files.empty()) return QByteArrayLiteral("没有找到日志文件");

    // Each time is read once: a file written during the sort must not upset the ordering.
    std::stable_sort(files.begin(), files.end(),
                     [](const LogEntry& a, const LogEntry& b) { return a.modified > b.modified; });

    // Room for every file at once, and each file read straight into it: the reading is hundreds
    // of MB, and copies per file or a growing buffer would hold it twice over.
    std::uintmax_t total = 0;
    for (const LogEntry& file : files) {
        std::error_code ec;
        total += fs::file_size(file.path, ec);
    }
    QByteArray result;
    result.reserve(static_cast<qsizetype>(total) + 256 * static_cast<qsizetype>(files.size()) + 256);
    result += "=== 完整日志内容 (合并原生与Qt界面层日志) ===\n";
    result += "日志文件数量: " + QByteArray::number(static_cast<qulonglong>(files.size())) + "\n";
    result += "\n";
    for (const LogEntry& file : files) {
        const QString path = QString::fromStdU16String(file.path.u16string());
        std::error_code ec;
        const auto size = fs::file_size(file.path, ec);
        const double kib = ec ? 0.0 : static_cast<double>(size) / 1024.0;
        result += "=== " + QString::fromStdU16String(file.path.filename().u16string()).toUtf8() + " (" +
                  QByteArray::number(kib, 'f', 2) + "KB) ===\n";
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) {
            result += "读取文件失败: " + in.errorString().toUtf8() + "\n\n";
            continue;
        }
        const qsizetype start = result.size();
        if (!appendRest(in, result)) {
            result.truncate(start);
            result += "读取文件失败: " + in.errorString().toUtf8() + "\n\n";
            continue;
        }
        const QByteArrayView content = QByteArrayView(result).sliced(start);
        if (!content.isValidUtf8()) {
            result.truncate(start);
            result += "读取文件失败: 文件内容不是有效的 UTF-8 文本: " + path.toUtf8() + "\n\n";
            continue;
        }
        // A byte-order mark starts the file's text, not the merged one: it goes, as a decoder
        // drops it.
        if (content.startsWith(kUtf8Bom)) result.remove(start, kUtf8Bom.size());
        result += "\n\n";
    }
    return result;
}

QString LoggerService::mergedLogContent(const QString& logDir) {
    return QString::fromUtf8(mergedLogContentUtf8(logDir));
}

QString LoggerService::formatTimestamp(std::chrono::system_clock::time_point time) {
    std::string text;
    appendTimestamp(text, time);
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString LoggerService::dailyFileName(const std::tm& t) {
    return QString::asprintf("norvi_%d%02d%02d.log", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

QString LoggerService::archiveFileName(const std::tm& t) {
    return QString::asprintf("norvi_%d%02d%02d_%d%d%d.log", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                             t.tm_hour, t.tm_min, t.tm_sec);
}

void LoggerService::d(const QString& message) {
    writeEntry(kDebugTag, message, nullptr);
}

void LoggerService::i(const QString& message) {
    const auto now = std::chrono::system_clock::now();
    writeEntry(kInfoTag, message, nullptr, now);
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 100 != 0)
        return;
    // The check's state belongs to the event-loop thread; a line logged elsewhere skips it.
    const QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() == app->thread()) {
        checkLogFileSize();  // not awaited: the check finishes on its own
    }
}

void LoggerService::w(const QString& message) {
    writeEntry(kWarningTag, message, nullptr);
}

void LoggerService::e(const QString& message) {
    writeEntry(kErrorTag, message, nullptr);
}

void LoggerService::e(const QString& message, const std::exception& error) {
    const QString text = errorMessage(error);
    writeEntry(kErrorTag, message, &text);
}

void LoggerService::e(const QString& message, const QString& error) {
    writeEntry(kErrorTag, message, &error);
}

// The parent of logs/: the install directory, or the user's state folder when that is read-only.
QCoro::Task<QString> LoggerService::getlogDir(AppPaths paths) {
    co_return QFileInfo(paths.logDirectory()).path();
}

void LoggerService::useDirectories(AppPaths paths) {
    state().paths = std::move(paths);
}

QCoro::Task<QString> LoggerService::getlogDir() {
    co_return co_await getlogDir(state().paths);
}

QCoro::Task<void> LoggerService::init() {
    try {
        const QString installDir = co_await getlogDir();
        i(osName() + "日志：使用目录 " + installDir);
        const QString logDir = installDir + "/logs";
        const QByteArray notice = "日志目录: " + logDir.toUtf8() + "\n";
        std::fwrite(notice.constData(), 1, static_cast<size_t>(notice.size()), stdout);
        std::fflush(stdout);
        if (std::string problem; !norvi::platform::EnsurePrivateDirectory(toPath(logDir), true, problem)) {
            throw std::runtime_error(problem);
        }
        const QString filePath = logDir + "/" + dailyFileName(norvi::logfile::LocalTime(std::time(nullptr)));
        state().currentLogFile = filePath;
        {
            norvi::logfile::AppendFile file;
            std::error_code ec;
            if (!file.Open(toPath(filePath), ec)) {
                throw std::runtime_error("无法打开日志文件 " + filePath.toStdString() + ": " + ec.message());
            }
            Facility& f = facility();
            std::lock_guard<std::mutex> guard(f.mutex);
            f.file = std::move(file);
            f.filePath = filePath;
        }
        i("LoggerService初始化成功");
        i("日志文件路径: " + filePath);
    } catch (const std::exception& error) {
        useConsoleOnly();
        e("LoggerService初始化失败，使用控制台输出: " + errorMessage(error));
        co_return;
    }
    co_await cleanOldLogs();
}

QCoro::Task<void> LoggerService::checkLogFileSize() {
    State& s = state();
    if (s.currentLogFile.isEmpty() || s.checkRunning) co_return;
    // Overlapping checks would archive the same content twice or truncate lines the other
    // has not copied yet: the running check covers the newer sample too.
    struct RunningFlag {
        bool& flag;
        explicit RunningFlag(bool& f) : flag(f) { flag = true; }
        ~RunningFlag() { flag = false; }
    } running(s.checkRunning);
    const QString current = s.currentLogFile;
    QString archive;
    try {
        followDailyFile();
        const qint64 size = static_cast<qint64>(fs::file_size(toPath(current)));
        if (size <= kMaxFileSize) co_return;
        const QString directory = current.left(current.lastIndexOf('/'));
        archive = reserveArchive(directory, archiveFileName(norvi::logfile::LocalTime(std::time(nullptr))));
        const std::function<qint64()> copy = [current, archive] { return copyFrom(current, 0, archive); };
        const qint64 copied = co_await runInWorker(copy);
        // Lines appended while the copy ran are taken along right before the truncation.
        copyFrom(current, copied, archive);
        fs::resize_file(toPath(current), 0);
    } catch (const std::exception& error) {
        // The daily file is untouched, so a partial archive would only duplicate it.
        if (!archive.isEmpty()) QFile::remove(archive);
        e("检查日志文件大小失败: " + errorMessage(error));
        co_return;
    }
    i("日志文件轮转: " + archive);
}

QCoro::Task<void> LoggerService::cleanOldLogs() {
    try {
        const QString logDir = (co_await getlogDir()) + "/logs";
        const fs::path directory = toPath(logDir);
        if (!fs::is_directory(directory)) co_return;
        const auto cutoff = fs::file_time_type::clock::now() - kMaxAge;
        int deleted = 0;
        std::uintmax_t total = 0;
        for (const auto& entry : fs::directory_iterator(directory)) {
            if (!entry.is_regular_file()) continue;
            if (entry.last_write_time() < cutoff) {
                fs::remove(entry.path());
                ++deleted;
                i("删除旧日志文件: " + logDir + "/" +
                  QString::fromStdU16String(entry.path().filename().u16string()));
            } else {
                total += entry.file_size();
            }
        }
        i("日志清理完成: 删除了 " + QString::number(deleted) + " 个文件，当前日志总大小: " +
          QString::number(static_cast<double>(total) / 1024.0 / 1024.0, 'f', 2) + "MB");
    } catch (const std::exception& error) {
        e("清理旧日志文件失败: " + errorMessage(error));
    }
}

QCoro::Task<QByteArray> LoggerService::getAllLogContentUtf8() {
    try {
        const QString logDir = (co_await getlogDir()) + "/logs";
        const std::function<QByteArray()> read = [logDir] { return mergedLogContentUtf8(logDir); };
        co_return co_await runInWorker(read);
    } catch (const std::exception& error) {
        co_return ("读取所有日志文件失败: " + errorMessage(error)).toUtf8();
    }
}

QCoro::Task<QString> LoggerService::getAllLogContent() {
    co_return QString::fromUtf8(co_await getAllLogContentUtf8());
}

void LoggerService::close() {
    useConsoleOnly();
    state().currentLogFile.clear();
    state().paths = AppPaths();
    state().checkRunning = false;
}
