#include "app/utils/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <filesystem>

#include "host/platform/user_directories.h"

namespace {

norvi::platform::UserDirectories userDirectories(const QString& installDirectory) {
    return norvi::platform::UserDirectoriesFor(std::filesystem::path(installDirectory.toStdU16String()));
}

// The app layer's paths use '/' on every system, as Qt's own do; a Windows path from the
// platform layer would otherwise mix both separators in one path, in the log and in config.json.
QString fromPath(const std::filesystem::path& path) {
    return QDir::fromNativeSeparators(QString::fromStdU16String(path.u16string()));
}

}  // namespace

AppPaths::AppPaths(QString installDirectory) : installDirectory_(std::move(installDirectory)) {}

QString AppPaths::installDirectory() const {
    return installDirectory_.isEmpty() ? QCoreApplication::applicationDirPath() : installDirectory_;
}

QString AppPaths::dataDirectory() const {
    return fromPath(userDirectories(installDirectory()).data);
}

QString AppPaths::logDirectory() const {
    return fromPath(userDirectories(installDirectory()).logs);
}

QString AppPaths::installDataDirectory() const {
    return installDirectory() + "/data";
}
