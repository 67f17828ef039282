#pragma once

#include <QString>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/account_api/api_client.h"

class ApiSingboxService;
class AppConfigService;
class AppInfoService;
class SingboxConfigService;

// The two ways an account gets into the client, without any widget: saving user name and
// password (the stored API address stays), and importing an "sdwan://" string (which also sets
// the address). Both store the settings first, then fetch the profile from the account API,
// store it and mark the configuration file for rewriting. Settings stored before a failure
// stay stored; the previous profile stays unless storing it failed half-way. The services must
// outlive the flows started here.
class AccountSetup {
public:
    AccountSetup(AppConfigService& config, AppInfoService& identity, ApiSingboxService& profile,
                 SingboxConfigService& configFile);

    struct Outcome {
        bool ok = false;
        QString message;  // the success text, or the failure text as the user is shown it
        // save() of a refused form: the message under each field ("" for a valid one).
        QString usernameError;
        QString passwordError;
    };

    // What a front end adds to the flow. Callbacks run on the caller's thread in the middle of
    // the flow; one that belongs to a widget must check that the widget still exists.
    struct Steps {
        QString logTag = QStringLiteral("[AccountSetup] ");
        // The input passed its checks; storing starts now.
        std::function<void()> started;
        // The settings are stored (import: the imported user name and password).
        std::function<void(const QString& username, const QString& password)> settingsStored;
        // The deciphered answer of the account API, before it is converted.
        std::function<void(const nlohmann::ordered_json& answer)> answerReceived;
    };

    // user name and password are trimmed; empty ones are refused before anything is stored.
    QCoro::Task<Outcome> save(QString username, QString password, bool enableIpv6, Steps steps);
    QCoro::Task<Outcome> save(QString username, QString password, bool enableIpv6);

    // enableIpv6: the IPv6 choice to store with the account; nothing keeps the stored one.
    QCoro::Task<Outcome> importAccount(QString text, std::optional<bool> enableIpv6, Steps steps);
    QCoro::Task<Outcome> importAccount(QString text, std::optional<bool> enableIpv6);

    // The account API's request with the stored address, credentials and client identity.
    AccountRequest storedRequest() const;
    // Fetches the profile with the stored account and saves it (ApiSingboxService::requestUserInfo).
    QCoro::Task<void> refreshProfile();

private:
    QCoro::Task<void> fetchAndStoreProfile(const Steps& steps);

    AppConfigService& config_;
    AppInfoService& identity_;
    ApiSingboxService& profile_;
    SingboxConfigService& configFile_;
};
