#include <QSysInfo>

#include "app/services/device_service.h"

QCoro::Task<QString> DeviceService::getPlatform() {
    // The account API knows "linux"; another POSIX system reports its own product name.
    if (QSysInfo::kernelType() == QLatin1String("linux")) co_return QStringLiteral("linux");
    co_return QSysInfo::productType();
}
