/*
 * Reports any product type other than "macos" as linux, whatever the distribution.
 */
#include <QSysInfo>

#include "app/logging/logger_service.h"

QString LoggerService::osName() {
    return QSysInfo::productType() == QLatin1String("macos") ? QStringLiteral("macos")
                                                             : QStringLiteral("linux");
}
