#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// How the traffic figures and the account's expiry are worded for the user, shared by every
// front end that shows them.
class TrafficFormat {
public:
    // 0B, 1023B, 1.0KB, 1.3KB, 1024.0KB, 1.0MB, 1.0GB: one decimal from KB on, ties rounded up.
    static QString formatBytes(qint64 bytes);

    struct Expiry {
        QString text;                    // what is shown in the expiry field
        bool alert = false;              // shown in the warning red (#F95F5F)
        std::optional<qint64> daysLeft;  // set when the expiry could be read
    };

    // The expiry field for a stored expiry text, as seen at `now`.
    static Expiry expiry(const QString& expirationTime, const QDateTime& now);

    // An ISO 8601 date or date-time: a date alone, or date and time separated by "T" or a space,
    // optional fractional seconds; "Z" or a numeric offset makes it UTC, otherwise local time.
    // The result keeps its own reckoning (UTC or local) for its calendar fields.
    static std::optional<QDateTime> parseDateTime(const QString& text);
};
