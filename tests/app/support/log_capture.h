#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

// Collects what the application's log writes to standard output while it lives, then passes
// it on to the real standard output so that a failing test still shows it.
class LogCapture {
public:
    LogCapture() {
        flush();
        char name[] = "/tmp/norvi-log-capture-XXXXXX";
        fd_ = mkstemp(name);
        ::unlink(name);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(fd_, STDOUT_FILENO);
    }
    ~LogCapture() {
        const QString text = all();
        flush();
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        ::close(fd_);
        std::fputs(text.toUtf8().constData(), stdout);
        std::fflush(stdout);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QString all() const {
        flush();
        std::string text;
        char buffer[4096];
        for (off_t offset = 0;;) {
            const ssize_t got = ::pread(fd_, buffer, sizeof buffer, offset);
            if (got <= 0) break;
            text.append(buffer, static_cast<size_t>(got));
            offset += got;
        }
        return QString::fromStdString(text);
    }
    QStringList lines() const { return all().split('\n', Qt::SkipEmptyParts); }
    // Lines that contain the given text.
    QStringList matching(const QString& part) const { return lines().filter(part); }
    bool contains(const QString& part) const { return all().contains(part); }

private:
    static void flush() {
        std::cout.flush();
        std::fflush(stdout);
    }
    int fd_ = -1;
    int saved_ = -1;
};
