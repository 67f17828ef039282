/*
 * Copies platform, system version and device identifier from DeviceService into AppInfoService.
 * All three are read before the first setter starts, so a read that throws writes nothing and ends
 * as a debug line.
 */
#include "app/utils/client_identity_fill.h"

#include "app/services/app_info_service.h"
#include "app/services/device_service.h"
#include "app/services/logger_service.h"

QCoro::Task<void> ClientIdentityFill::run() {
    try {
        auto& info = AppInfoService::instance();
        // One empty value is enough to write all four again; the channel is not part of this test.
        if (!info.imei().isEmpty() && !info.systemVersion().isEmpty() && !info.platform().isEmpty()) co_return;
        auto& device = DeviceService::instance();
        const QString platform = co_await device.getPlatform();
        const QString systemVersion = co_await device.getSystemVersion();
        const QString deviceId = co_await device.getDeviceId();
        // Started in this order without waiting: the values are in effect as soon as each
        // write has begun.
        [[maybe_unused]] auto imei = info.setImei(deviceId);
        [[maybe_unused]] auto channel = info.setChannel();
        [[maybe_unused]] auto version = info.setSystemVersion(systemVersion);
        [[maybe_unused]] auto name = info.setPlatform(platform);
    } catch (const std::exception& e) {
        LoggerService::d(QStringLiteral("[AppPage] 客户端信息填写失败: ") + QString::fromUtf8(e.what()));
    }
}
