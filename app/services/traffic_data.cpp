/*
 * Converts a decoded control API message into a traffic sample and formats samples as text. The
 * timestamp is read first and may throw; the three totals follow in a fixed order, with an
 * unreadable one ending the loop instead of throwing.
 */
#include "app/services/traffic_data.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

namespace {

// The widest span of dates the sample can express: +-100,000,000 days around the epoch.
constexpr double kMaxEpochMilliseconds = 8.64e15;

// Fractions below a millisecond are cut toward zero: 1.2345 s gives 1234 ms. The range is checked
// before the cast, since converting an oversized double to an integer is undefined; NaN needs the
// isfinite test because it compares false with the limit.
QDateTime fromEpochSeconds(double seconds) {
    const double milliseconds = std::trunc(seconds * 1000.0);
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > kMaxEpochMilliseconds) {
        throw std::out_of_range("timestamp out of range: " + std::to_string(seconds));
    }
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(milliseconds)).toLocalTime();
}

// A missing, null or unreadable timestamp becomes the current time. Text that parses as a number
// meets the same range check, so "abc" gives now but "1e300" throws.
QDateTime readTimestamp(const nlohmann::json& json) {
    const auto it = json.find("timestamp");
    if (it == json.end() || it->is_null()) return QDateTime::currentDateTime();
    if (it->is_number()) return fromEpochSeconds(it->get<double>());
    if (it->is_string()) {
        bool ok = false;
        const double seconds = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
        if (!ok) return QDateTime::currentDateTime();
        return fromEpochSeconds(seconds);
    }
    return QDateTime::currentDateTime();
}

// Integer as sent, or the value's text read as a decimal integer; nullopt when that fails.
std::optional<qint64> readTotal(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return 0;
    // is_number_integer is also true for unsigned values, so those are excluded here and get their
    // own overflow check below.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<qint64>();
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        // 9223372036854775808, one above the largest qint64, is refused rather than wrapped to a
        // negative total.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
        return static_cast<qint64>(value);
    }
    // Other types are judged by their JSON text: the string " 42 " gives 42, while the number 12.0
    // dumps as "12.0" and is refused.
    const std::string text = it->is_string() ? it->get<std::string>() : it->dump();
    bool ok = false;
    const qint64 value = QString::fromStdString(text).trimmed().toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

}  // namespace

TrafficData TrafficData::fromJson(const nlohmann::json& json) {
    TrafficData data;
    data.timestamp = readTimestamp(json);
    // The first total that does not read as an integer stops the reading: it and the ones
    // after it stay 0.
    qint64* fields[] = {&data.uploadTotal, &data.downloadTotal, &data.connectionCount};
    // Keys pair with the fields above by index, so both arrays must keep the same order. Totals
    // 10, "x" and 5 end as 10, 0 and 0.
    const char* keys[] = {"uploadTotal", "downloadTotal", "connectionCount"};
    for (int index = 0; index < 3; ++index) {
        const auto value = readTotal(json, keys[index]);
        if (!value) break;
        *fields[index] = *value;
    }
    return data;
}

QString TrafficData::toString() const {
    return QStringLiteral(
               "TrafficData(uploadTotal: %1, downloadTotal: %2, connectionCount: %3, timestamp: %4)")
        .arg(uploadTotal)
        .arg(downloadTotal)
        .arg(connectionCount)
        .arg(timestamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
}
