#include <QByteArray>
#include <fcntl.h>
#include <unistd.h>

#include "cli/cli_output.h"

namespace {
int g_out = STDOUT_FILENO;
int g_err = STDERR_FILENO;

void writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= n;
    }
}
}  // namespace

void CliOutput::init(bool verbose) {
    const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (out < 0 || err < 0) return;  // keep writing to the plain descriptors
    g_out = out;
    g_err = err;
    if (verbose) {
        ::dup2(err, STDOUT_FILENO);
        return;
    }
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
}

void CliOutput::out(const QString& text) {
    writeAll(g_out, text.toUtf8());
}
void CliOutput::err(const QString& text) {
    writeAll(g_err, text.toUtf8());
}
int CliOutput::stdoutFd() {
    return g_out;
}
int CliOutput::stderrFd() {
    return g_err;
}
