/*
 * Stores the client identity once and serves it from the preferences store afterwards. Getters go
 * through text() and setters through write(), both of which depend on the store_ that init() sets.
 * fillClientIdentity() should therefore run after init(): before it the getters return empty text,
 * so the device is asked, and the writes are dropped.
 */
#include "app/services/app_info_service.h"

#include "app/logging/logger_service.h"
#include "app/services/device_service.h"
#include "app/services/preference_reader.h"
#include "app/services/preferences_store.h"
#include "app/utils/errors.h"

namespace {
constexpr auto kImeiKey = "imei";
constexpr auto kChannelKey = "channel";
constexpr auto kPlatformKey = "platform";
constexpr auto kSystemVersionKey = "systemVersion";
// Serves both as the value setChannel() stores and as the default channel() returns, so the two
// agree even when that write failed.
const QString kChannel = QStringLiteral("GW");
}  // namespace

QCoro::Task<void> AppInfoService::init() {
    store_ = co_await preferences_.open();
}

QString AppInfoService::text(const char* key, const QString& fallback) const {
    return PreferenceReader(store_, kWrongStoredType).text(key, fallback);
}

QString AppInfoService::platform() const {
    return text(kPlatformKey, QString());
}
QString AppInfoService::systemVersion() const {
    return text(kSystemVersionKey, QString());
}
QString AppInfoService::channel() const {
    return text(kChannelKey, kChannel);
}
QString AppInfoService::imei() const {
    return text(kImeiKey, QString());
}

// The body runs to its end within the call, and an exception is held in the returned task, where
// attempt() below can catch it.
QCoro::Task<void> AppInfoService::write(const char* key, QString value) {
    if (store_ != nullptr) store_->setValue(key, value);
    co_return;
}

QCoro::Task<void> AppInfoService::setPlatform(const QString& value) {
    return write(kPlatformKey, value);
}
QCoro::Task<void> AppInfoService::setSystemVersion(const QString& value) {
    return write(kSystemVersionKey, value);
}
QCoro::Task<void> AppInfoService::setImei(const QString& value) {
    return write(kImeiKey, value);
}
QCoro::Task<void> AppInfoService::setChannel() {
    return write(kChannelKey, kChannel);
}

QCoro::Task<void> AppInfoService::fillClientIdentity(DeviceService& device) {
    // One missing key is enough to write all four again, so a stored identifier is then replaced
    // by a newly computed one. The channel is not checked because it has a default.
    if (!imei().isEmpty() && !systemVersion().isEmpty() && !platform().isEmpty()) co_return;
    const QString platformName = co_await device.getPlatform();
    const QString version = co_await device.getSystemVersion();
    const QString deviceId = co_await device.getDeviceId();
    // Each write on its own: one that fails leaves its key absent, so the next start fills
    // again; the others stay stored.
    const auto attempt = [](const char* key, QCoro::Task<void> pending) -> QCoro::Task<void> {
        try {
            co_await std::move(pending);
        } catch (const std::exception& error) {
            LoggerService::w(QStringLiteral("[AppInfoService] 保存%1失败: %2").arg(key, errorMessage(error)));
        }
    };
    // setImei() has already run when attempt() is entered; its failure surfaces at the await
    // inside the try block.
    co_await attempt(kImeiKey, setImei(deviceId));
    co_await attempt(kChannelKey, setChannel());
    co_await attempt(kSystemVersionKey, setSystemVersion(version));
    co_await attempt(kPlatformKey, setPlatform(platformName));
}
