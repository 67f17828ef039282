#include "app/utils/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <filesystem>

#include "app/services/app_services.h"
#include "host/platform/user_directories.h"

namespace {

norvi::platform::UserDirectories userDirectories() {
    return norvi::platform::UserDirectoriesFor(
        std::filesystem::path(AppPaths::installDirectory().toStdU16String()));
}

// The app layer's paths use '/' on every system, as Qt's own do; a Windows path from the
// platform layer would otherwise mix both separators in one path, in the log and in config.json.
QString fromPath(const std::filesystem::path& path) {
    return QDir::fromNativeSeparators(QString::fromStdU16String(path.u16string()));
}

}  // namespace

QString AppPaths::installDirectory() {
    const AppServices* services = AppServices::find();
    if (services != nullptr && !services->options().installDirectory.isEmpty()) {
        return services->options().installDirectory;
    }
    return QCoreApplication::applicationDirPath();
}

QString AppPaths::dataDirectory() {
    return fromPath(userDirectories().data);
}

QString AppPaths::logDirectory() {
    return fromPath(userDirectories().logs);
}

QString AppPaths::installDataDirectory() {
    return installDirectory() + "/data";
}
