/*
 * Reports "macos" for that Qt product type and "linux" for any other.
 */
#include <QSysInfo>

#include "app/services/logger_service.h"

QString LoggerService::osName() {
    return QSysInfo::productType() == QLatin1String("macos") ? QStringLiteral("macos")
                                                             : QStringLiteral("linux");
}
