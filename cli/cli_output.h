#pragma once

#include <QByteArray>
#include <QString>

// Where norvictl's own words go. The services log to the console as well as to the log file;
// so that a command's output stays clean (JSON, a path, a document), the process's standard
// output and error are parked on /dev/null and norvictl writes through copies of the original
// descriptors. With verbose on, the services' console lines go to standard error instead.
class CliOutput {
public:
    static void init(bool verbose);

    static void out(const QString& text);  // standard output, as given
    static void err(const QString& text);  // standard error, as given
    static void outLine(const QString& line) { out(line + QLatin1Char('\n')); }
    static void errLine(const QString& line) { err(line + QLatin1Char('\n')); }

    static int stdoutFd() { return outFd_; }
    static int stderrFd() { return errFd_; }

private:
    // All of `bytes` to descriptor `fd`; per OS.
    static void writeAll(int fd, const QByteArray& bytes);

    static inline int outFd_ = 1;
    static inline int errFd_ = 2;
};
