/*
 * Writes through POSIX descriptors and points standard output and error elsewhere. Output follows
 * the original streams only because init copies them before redirecting.
 */
#include <QByteArray>
#include <fcntl.h>
#include <unistd.h>

#include "cli/cli_output.h"

void CliOutput::writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // A write may accept only part of the buffer, so the loop resumes at the first unsent
        // byte.
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= n;
    }
}

void CliOutput::init(bool verbose) {
    // Copies numbered from 3 up cannot land on a closed standard descriptor.
    const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (out < 0 || err < 0) return;  // keep writing to the plain descriptors
    outFd_ = out;
    errFd_ = err;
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
