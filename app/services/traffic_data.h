#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

// One traffic sample from sing-box's control API: running totals, not rates.
struct TrafficData {
    qint64 uploadTotal = 0;
    qint64 downloadTotal = 0;
    QDateTime timestamp;  // local time
    qint64 connectionCount = 0;

    // Reads a decoded message object. Missing totals read as 0; the first total that is not an
    // integer reads as 0 together with the totals after it (upload, download, count). Throws
    // std::out_of_range only for a numeric timestamp outside the representable dates.
    static TrafficData fromJson(const nlohmann::json& json);

    QString toString() const;
};
