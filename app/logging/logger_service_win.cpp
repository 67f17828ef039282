/*
 * Gives the fixed name that init() logs before the directory.
 */
#include "app/logging/logger_service.h"

QString LoggerService::osName() {
    return QStringLiteral("windows");
}
