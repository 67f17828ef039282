/*
 * Gives a fixed name, with no query to the system.
 */
#include "app/services/logger_service.h"

QString LoggerService::osName() {
    return QStringLiteral("windows");
}
