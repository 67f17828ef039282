#pragma once

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/services/preference_reader.h"

class PreferencesStore;

// The user's basic settings: account user name and password, the account API's base URL and
// whether IPv6 goes through the tunnel. A thin typed layer over the preferences store; values are
// kept exactly as given (callers trim). The password is stored protected for the current OS user
// and the getter returns it in the clear. UI thread only.
class AppConfigService {
public:
    explicit AppConfigService(PreferencesStore& preferences) : preferences_(preferences) {}

    // Opens the preferences store (or takes the already open one).
    QCoro::Task<void> init();

    // Defaults while the store is not open or the key is absent. A value of the wrong type
    // under a key is a fault of the store's contents: the getter throws PreferencesTypeError.
    static constexpr WrongTypePolicy kWrongStoredType = WrongTypePolicy::kTypeError;
    QString apiUrl() const;    // default: the build's account API URL
    QString username() const;  // default: ""
    QString password() const;  // default: ""; "" (and a warning) when it cannot be unprotected
    bool enableIpv6() const;   // default: false
    bool isConfigComplete() const;

    // Write one key; do nothing while the store is not open. Throw when the write fails.
    QCoro::Task<void> setApiUrl(const QString& value);
    QCoro::Task<void> setUsername(const QString& value);
    QCoro::Task<void> setPassword(const QString& value);
    QCoro::Task<void> setEnableIpv6(bool value);

    // The settings page's batch save; without `apiUrl` the stored URL stays as it was.
    // Logs what it is given (the password only as its length) and what is stored afterwards.
    QCoro::Task<void> saveConfig(QString username, QString password, bool enableIpv6,
                                 std::optional<QString> apiUrl = std::nullopt);

private:
    QString text(const char* key, const QString& fallback) const;

    PreferencesStore& preferences_;
    PreferencesStore* store_ = nullptr;  // set once opened
};
