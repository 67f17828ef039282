#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

// The two ways an account gets into the client, without any widget: saving user name and
// password (the stored API address stays), and importing an "sdwan://" string (which also sets
// the address). Both store the settings first, then fetch the profile from the account API,
// store it and mark the configuration file for rewriting. Settings stored before a failure
// stay stored; the previous profile stays unless storing it failed half-way.
class AccountSetup {
public:
    struct Outcome {
        bool ok = false;
        QString message;  // the success text, or the failure text as the user is shown it
    };

    // user name and password are trimmed; empty ones are refused before anything is stored.
    static QCoro::Task<Outcome> save(QString username, QString password, bool enableIpv6);

    // enableIpv6: the IPv6 choice to store with the account; nothing keeps the stored one.
    static QCoro::Task<Outcome> importAccount(QString text, std::optional<bool> enableIpv6);

private:
    static QCoro::Task<void> fetchAndStoreProfile();
};
