#include "app/utils/app_paths.h"

#include <QCoreApplication>
#include <filesystem>

#include "app/services/app_services.h"
#include "host/platform/user_directories.h"

namespace {

norvi::platform::UserDirectories userDirectories() {
    return norvi::platform::UserDirectoriesFor(
        std::filesystem::path(AppPaths::installDirectory().toStdU16String()));
}

QString fromPath(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string());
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
