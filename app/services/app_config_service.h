#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string_view>

#include <qcoro/qcorotask.h>

#include "app/services/preference_reader.h"
#include "host/platform/data_protection.h"

class PreferencesStore;

// The user's basic settings: account user name and password, the account API's base URL and
// whether IPv6 goes through the tunnel. A thin typed layer over the preferences store; values are
// kept exactly as given (callers trim). The password is stored protected for the current OS user
// and the getter returns it in the clear. UI thread only; unprotecting the password may block
// briefly on the key file or the OS key service.
class AppConfigService {
public:
    // Turns a stored password's protected bytes back into its text.
    using Unprotect = std::function<norvi::platform::DataProtectionResult(std::string_view blob)>;

    explicit AppConfigService(PreferencesStore& preferences,
                              Unprotect unprotect = norvi::platform::UnprotectForCurrentUser)
        : preferences_(preferences), unprotect_(std::move(unprotect)) {}

    // Opens the preferences store (or takes the already open one).
    QCoro::Task<void> init();

    // Defaults while the store is not open or the key is absent. A value of the wrong type
    // under a key is a fault of the store's contents: the getter throws PreferencesTypeError.
    static constexpr WrongTypePolicy kWrongStoredType = WrongTypePolicy::kTypeError;
    QString apiUrl() const;    // default: the build's account API URL
    QString username() const;  // default: ""
    QString password() const;  // default: ""; "" (and a warning) when it cannot be unprotected
    bool enableIpv6() const;   // default: false
    // User name and password both set. Whether the password is set is learnt once per stored
    // form of it (a save, an import, a clear or another process's save changes that form), so
    // the screens may ask on every redraw without unprotecting it each time.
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
    QString unprotect(const QString& stored) const;

    // Whether the password stored as `stored` reads as set; refreshed by every unprotect.
    struct PasswordSet {
        QString stored;
        bool set = false;
    };

    PreferencesStore& preferences_;
    PreferencesStore* store_ = nullptr;  // set once opened
    Unprotect unprotect_;
    mutable std::optional<PasswordSet> passwordSet_;
};
