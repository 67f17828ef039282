#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "app/services/preference_reader.h"

class DeviceService;
class PreferencesStore;

// The client identity kept in the preferences store so that it stays the same across starts:
// "imei" (the machine identifier), "channel" ("GW"), "platform" and "systemVersion".
// UI thread only.
class AppInfoService {
public:
    explicit AppInfoService(PreferencesStore& preferences) : preferences_(preferences) {}

    QCoro::Task<void> init();

    // The stored text, or the default ("GW" for channel, "" otherwise), also before init. Reads
    // never fail: a value that is not a text reads as the default.
    static constexpr WrongTypePolicy kWrongStoredType = WrongTypePolicy::kDefault;
    QString platform() const;
    QString systemVersion() const;
    QString channel() const;
    QString imei() const;

    // Store one key; do nothing before init.
    QCoro::Task<void> setPlatform(const QString& value);
    QCoro::Task<void> setSystemVersion(const QString& value);
    QCoro::Task<void> setImei(const QString& value);
    QCoro::Task<void> setChannel();  // stores "GW"

    // Unless "imei", "systemVersion" and "platform" are all stored, asks `device` for the
    // platform, the OS version and the identifier (in that order) and stores all four keys.
    // Write failures are logged, never thrown: a key left absent makes the next start fill again.
    QCoro::Task<void> fillClientIdentity(DeviceService& device);

private:
    QString text(const char* key, const QString& fallback) const;
    QCoro::Task<void> write(const char* key, QString value);

    PreferencesStore& preferences_;
    PreferencesStore* store_ = nullptr;  // set once opened
};
