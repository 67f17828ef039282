/*
 * Words byte counts and account expiry for display. expiry() reads the stored text through
 * parseDateTime() and compares the resulting instant with the given time, so it never consults the
 * clock itself.
 */
#include "app/utils/traffic_format.h"

#include <QRegularExpression>

QString TrafficFormat::formatBytes(qint64 bytes) {
    // Largest unit first, so the first one that fits is used. Counts below 1024 match none and are
    // printed as plain bytes.
    static constexpr struct {
        qint64 unit;
        const char* name;
    } kUnits[] = {{qint64(1) << 30, "GB"}, {qint64(1) << 20, "MB"}, {qint64(1) << 10, "KB"}};
    for (const auto& u : kUnits) {
        if (bytes < u.unit) continue;
        // Integer arithmetic keeps ties exact: 1,280 bytes is 1.25KB and reads 1.3KB.
        const qint64 whole = bytes / u.unit;
        // For 1,280 bytes whole is 1 and rest is 256, so tenths is 10 + (2560 + 512) / 1024 = 13,
        // shown as 1.3KB. Rounding does not move up a unit: 1,048,575 bytes reads 1024.0KB.
        const qint64 rest = bytes % u.unit;
        const qint64 tenths = whole * 10 + (rest * 10 + u.unit / 2) / u.unit;
        return QStringLiteral("%1.%2%3").arg(tenths / 10).arg(tenths % 10).arg(QLatin1String(u.name));
    }
    return QString::number(bytes) + QLatin1String("B");
}

std::optional<QDateTime> TrafficFormat::parseDateTime(const QString& text) {
    // Hyphens and colons are optional, and a zone is accepted only after a time. Groups 1 to 3 are
    // the date, 4 to 7 the time with its fraction, 8 the zone.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d))"
        R"((?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?[-+]\d\d(?::?\d\d)?)?)?$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;

    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const int hour = match.captured(4).isEmpty() ? 0 : match.captured(4).toInt();
    const int minute = match.captured(5).isEmpty() ? 0 : match.captured(5).toInt();
    const int second = match.captured(6).isEmpty() ? 0 : match.captured(6).toInt();
    // Padded and cut to three digits: "5" becomes 500 ms and "123456" becomes 123 ms.
    const int msec =
        match.captured(7).isEmpty() ? 0 : (match.captured(7) + QStringLiteral("00")).left(3).toInt();
    const QTime time(hour, minute, second, msec);
    // The pattern checks only digit counts, so a month 13 or an hour 25 is turned away here.
    if (!date.isValid() || !time.isValid()) return std::nullopt;

    const QString zone = match.captured(8).trimmed();
    if (zone.isEmpty()) {
        const QDateTime local(date, time, Qt::LocalTime);
        if (!local.isValid()) return std::nullopt;
        return local;
    }
    int offsetSeconds = 0;
    if (zone != QLatin1String("Z") && zone != QLatin1String("z")) {
        // "+08:30" gives "0830" and 30,600 seconds; "-05" has no minutes, which read as 0, and
        // gives -18,000.
        const QString digits = zone.mid(1).remove(':');
        offsetSeconds = digits.left(2).toInt() * 3600 + digits.mid(2).toInt() * 60;
        if (zone.startsWith('-')) offsetSeconds = -offsetSeconds;
    }
    // The stated offset fixes the instant; the calendar fields are then read in UTC.
    const QDateTime instant(date, time, Qt::OffsetFromUTC, offsetSeconds);
    if (!instant.isValid()) return std::nullopt;
    // The calendar day may shift: 2026-01-01T07:00+08:00 becomes 2025-12-31 23:00 UTC, and
    // expiry() shows that date.
    return instant.toUTC();
}

// An empty text is neutral, while an unreadable one raises the alert; both leave daysLeft unset.
TrafficFormat::Expiry TrafficFormat::expiry(const QString& expirationTime, const QDateTime& now) {
    Expiry result;
    if (expirationTime.isEmpty()) {
        result.text = QStringLiteral("暂无到期时间信息");
        return result;
    }
    const auto when = parseDateTime(expirationTime);
    if (!when) {
        result.text = QStringLiteral("时间格式错误");
        result.alert = true;
        return result;
    }
    // Truncated towards zero: a day that ended less than 24 hours ago still counts as 0 left.
    const qint64 days = now.msecsTo(*when) / 86'400'000;
    // Set before the check below, so an account that expired 25 hours ago reports -1 along with
    // the alert.
    result.daysLeft = days;
    if (days < 0) {
        result.text = QStringLiteral("请续费后继续使用");
        result.alert = true;
        return result;
    }
    const QDate d = when->date();
    result.text = QStringLiteral("%1-%2-%3 (剩余%4天)")
                      .arg(d.year())
                      .arg(d.month(), 2, 10, QLatin1Char('0'))
                      .arg(d.day(), 2, 10, QLatin1Char('0'))
                      .arg(days);
    return result;
}
