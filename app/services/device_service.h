#pragma once

#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "host/platform/machine_facts.h"

// Computes the client identity sent with every account-API request: a stable machine
// identifier, the platform name and the OS version. UI thread only.
class DeviceService {
public:
    using FactsQuery = std::function<std::optional<norvi::platform::MachineFacts>()>;

    // Tests pass their own facts; the app uses the OS query.
    explicit DeviceService(FactsQuery query = norvi::platform::QueryMachineFacts);

    // SHA-256 (64 lowercase hex digits) of the machine's facts; never fails: when the facts
    // cannot be read it is the digest of "fallback_<ms since epoch>", new at every call.
    QCoro::Task<QString> getDeviceId();
    // The OS product name and version as the platform reports it.
    QCoro::Task<QString> getSystemVersion();
    // "windows" on Windows, "linux" on Linux.
    QCoro::Task<QString> getPlatform();

    // The text that is hashed: the seven facts in decimal, empty ones dropped, joined by "_";
    // "windows_fallback" when nothing is left.
    static QString factsText(const norvi::platform::MachineFacts& facts);
    // SHA-256 of the text's UTF-8 bytes as 64 lowercase hex digits.
    static QString _generateHashId(const QString& text);

private:
    QString _generateWindowsDeviceId();

    FactsQuery query_;
};
