#include "app/utils/app_paths.h"

#include <QCoreApplication>

namespace {
QString& installOverride() {
    static QString value;
    return value;
}
}  // namespace

QString AppPaths::installDirectory() {
    if (!installOverride().isEmpty()) return installOverride();
    return QCoreApplication::applicationDirPath();
}

QString AppPaths::dataDirectory() { return installDirectory() + "/data"; }

QString AppPaths::logDirectory() { return installDirectory() + "/logs"; }

void AppPaths::setInstallDirectoryForTesting(const QString& directory) { installOverride() = directory; }
