#pragma once

#include <QString>

// Where the application layer keeps its files: the install directory (the folder of the
// running executable, unless the program names another), with data/ and logs/ below it while
// the user may write there. A read-only install (the Linux package) keeps the user's data/ and
// logs/ in the XDG folders instead, the same ones the host side uses
// (host/platform/user_directories.h); sing-box is always taken from the install directory.
class AppPaths {
public:
    // An empty `installDirectory` means the folder of the running executable.
    explicit AppPaths(QString installDirectory = QString());

    QString installDirectory() const;
    QString dataDirectory() const;  // config.json, the cache
    QString logDirectory() const;   // the daily log files
    // The install directory's data/, which holds sing-box.
    QString installDataDirectory() const;

private:
    QString installDirectory_;
};
