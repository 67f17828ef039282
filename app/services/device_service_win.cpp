/*
 * Answers the platform query with a fixed name.
 */
#include "app/services/device_service.h"

QCoro::Task<QString> DeviceService::getPlatform() {
    co_return QStringLiteral("windows");
}
