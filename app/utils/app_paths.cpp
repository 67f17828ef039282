#include "app/utils/app_paths.h"

#include <QCoreApplication>

#include "app/services/app_services.h"

QString AppPaths::installDirectory() {
    const AppServices* services = AppServices::find();
    if (services != nullptr && !services->options().installDirectory.isEmpty()) {
        return services->options().installDirectory;
    }
    return QCoreApplication::applicationDirPath();
}

QString AppPaths::dataDirectory() { return installDirectory() + "/data"; }

QString AppPaths::logDirectory() { return installDirectory() + "/logs"; }
