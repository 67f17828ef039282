#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/models/api_singbox_config_model.h"
#include "app/services/preference_reader.h"

class PreferencesStore;
struct AccountRequest;

// The stored proxy profile: one preferences key per part ("servers", "rules", "dns" and
// "singboxConfig" as compact JSON texts; "userId", "userFlow", "expirationTime" as texts).
// Readers decode the stored text on every call and never fail: absent, empty or malformed data
// gives the empty result. UI thread only.
class ApiSingboxService {
public:
    explicit ApiSingboxService(PreferencesStore& preferences) : preferences_(preferences) {}

    // Opens the preferences store (or takes the already open one).
    QCoro::Task<void> init();

    // Reads never fail: a value that is not a text reads as absent.
    static constexpr WrongTypePolicy kWrongStoredType = WrongTypePolicy::kDefault;

    std::vector<ServerModel> servers() const;
    RulesModel rules() const;  // all fields absent when nothing usable is stored
    std::vector<std::string> dns() const;
    QString userId() const;
    QString userFlow() const;
    QString expirationTime() const;

    // What the sing-box document uses: dns, userId, userFlow, rules and servers (absent values
    // as the readers above give them).
    ApiSingboxConfigModel storedProfile() const;

    // A user ID and at least one server (of any protocol).
    bool isSingboxConfigComplete() const;
    // Whether the stored expiry lies in the past; see isExpiredAt.
    bool isConfigExpired() const;

    // The expiry rule: "" and unreadable texts never expire; otherwise true exactly when `now`
    // is later than the moment written as ISO 8601: YYYY-MM-DD, optionally "T" or " " and
    // HH[:MM[:SS[.fraction]]], optionally "Z" or an offset ±HH[[:]MM]; local time without a zone
    // (a local time in a daylight-saving gap stands for the gap's end). Nothing may follow.
    static bool isExpiredAt(const QString& expirationTime, const QDateTime& now);
    // The moment an expiry text names, or nullopt when it is not such a text.
    static std::optional<QDateTime> parseExpirationTime(const QString& text);

    // Write one key; do nothing while the store is not open. Throw when the write fails.
    QCoro::Task<void> setServers(const std::vector<ServerModel>& servers);
    QCoro::Task<void> setRules(const RulesModel& rules);
    QCoro::Task<void> setDns(const std::vector<std::string>& dns);
    QCoro::Task<void> setUserId(const QString& userId);
    QCoro::Task<void> setUserFlow(const QString& userFlow);
    QCoro::Task<void> setExpirationTime(const QString& expirationTime);

    // Writes every part present in `profile`; absent parts keep their stored values.
    QCoro::Task<void> setSingboxConfig(ApiSingboxConfigModel profile);
    // Logs the parts it is given (never the user ID itself), then setSingboxConfig.
    QCoro::Task<void> saveSingboxConfig(ApiSingboxConfigModel profile);
    // Fetches the profile from the account API and saves it through saveSingboxConfig; a failed
    // request stores nothing. Logs and rethrows every failure. (api_singbox_service_request.cpp)
    QCoro::Task<void> requestUserInfo(AccountRequest request);

private:
    QString text(const char* key) const;
    QCoro::Task<void> write(const char* key, QString value);

    PreferencesStore& preferences_;
    PreferencesStore* store_ = nullptr;  // set once opened
};
