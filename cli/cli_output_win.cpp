#include <QByteArray>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "cli/cli_output.h"

void CliOutput::writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const int n = ::_write(fd, p, static_cast<unsigned>(left));
        if (n <= 0) return;
        p += n;
        left -= n;
    }
}

void CliOutput::init(bool verbose) {
    // The texts are UTF-8; a console shows them as such only in that code page.
    ::SetConsoleOutputCP(CP_UTF8);
    const int out = ::_dup(1);
    const int err = ::_dup(2);
    if (out < 0 || err < 0) return;  // keep writing to the plain descriptors
    outFd_ = out;
    errFd_ = err;
    if (verbose) {
        ::_dup2(err, 1);
        return;
    }
    const int null = ::_open("NUL", _O_WRONLY);
    if (null < 0) return;
    ::_dup2(null, 1);
    ::_dup2(null, 2);
    ::_close(null);
}
