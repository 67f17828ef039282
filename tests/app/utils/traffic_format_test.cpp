/*
 * Checks the wording of byte counts and account expiry times, and the date parsing beneath it. The
 * expiry tests pass in their own "now", so the results do not depend on the day they run.
 */
#include "app/utils/traffic_format.h"

#include <gtest/gtest.h>

namespace {
TEST(TrafficFormat, BytesAcrossUnitBoundaries) {
    const std::pair<qint64, const char*> cases[] = {
        {0, "0B"},
        {1023, "1023B"},
        {1024, "1.0KB"},
        {1280, "1.3KB"},  // 1.25 ties upwards
        {1075, "1.0KB"},  // 1.0498...
        {1076, "1.1KB"},  // 1.0507...
        {1048575, "1024.0KB"},
        {1048576, "1.0MB"},
        {1073741823, "1024.0MB"},
        {1073741824, "1.0GB"},
        {qint64(5) * 1073741824 + 536870912, "5.5GB"},
        {qint64(4096) * 1073741824, "4096.0GB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(TrafficFormat::formatBytes(bytes).toStdString(), text) << bytes;
    }
}

struct ExpiryCase {
    const char* name;
    QString stored;
    QString text;
    bool alert;
    // Empty when no date could be read, which keeps that apart from 0 days left.
    std::optional<qint64> days;
};

// A fixed "now", 2025-02-23 12:00 UTC; local-time cases are built in local time.
const QDateTime kNow = QDateTime(QDate(2025, 2, 23), QTime(12, 0), Qt::UTC);

class ExpiryText : public ::testing::TestWithParam<ExpiryCase> {};

TEST_P(ExpiryText, WordsTheExpiry) {
    const auto& c = GetParam();
    const auto e = TrafficFormat::expiry(c.stored, kNow);
    EXPECT_EQ(e.text, c.text);
    EXPECT_EQ(e.alert, c.alert);
    EXPECT_EQ(e.daysLeft, c.days);
}

// Days are cut towards zero: twelve hours ago is -0.5 days, which gives 0 and no alert, while 25
// hours ago gives -1 and the renewal text. The date shown is the UTC one: 01:00 on 8 March at
// +02:00 is 23:00 on 7 March, 12.46 days ahead, so 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpiryText,
    ::testing::Values(
        ExpiryCase{"empty", "", "暂无到期时间信息", false, std::nullopt},
        ExpiryCase{"garbage", "abc", "时间格式错误", true, std::nullopt},
        ExpiryCase{"impossible_date", "2025-02-30", "时间格式错误", true, std::nullopt},
        ExpiryCase{"twelve_days_ahead_utc", "2025-03-07T12:00:00Z", "2025-03-07 (剩余12天)", false, 12},
        ExpiryCase{"fraction_and_space", "2025-03-07 23:59:59.999Z", "2025-03-07 (剩余12天)", false, 12},
        ExpiryCase{"offset_reads_in_utc", "2025-03-08T01:00:00+02:00", "2025-03-07 (剩余12天)", false, 12},
        ExpiryCase{"twelve_hours_ago", "2025-02-23T00:00:00Z", "2025-02-23 (剩余0天)", false, 0},
        ExpiryCase{"twenty_five_hours_ago", "2025-02-22T11:00:00Z", "请续费后继续使用", true, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExpiryText, DateWithoutZoneIsLocalTime) {
    // Both ends are in local time, so the result holds in whatever zone the test runs.
    const QDateTime now(QDate(2025, 2, 23), QTime(12, 0), Qt::LocalTime);
    const auto e = TrafficFormat::expiry("2025-03-07", now);
    EXPECT_EQ(e.text, "2025-03-07 (剩余11天)");  // midnight local, 11.5 days ahead
    EXPECT_FALSE(e.alert);
}

TEST(ParseDateTime, AcceptsTheIsoForms) {
    // Allowed are a space or T before the time, a time cut after the hour or minute, long
    // fractions, an offset without its colon, and the compact form.
    for (const char* text : {"2025-03-07", "2025-03-07T08", "2025-03-07 08:30", "2025-03-07T08:30:15.123456",
                             "2025-03-07T08:30:15Z", "2025-03-07T08:30:15-0500", "20250307T083015"}) {
        EXPECT_TRUE(TrafficFormat::parseDateTime(text).has_value()) << text;
    }
    // Refused are other separators or orders, months and days without a leading zero, hour 25 and
    // trailing characters.
    for (const char* text : {"", "2025/03/07", "2025-3-7", "2025-03-07T25:00", "07.03.2025", "2025-03-07X"}) {
        EXPECT_FALSE(TrafficFormat::parseDateTime(text).has_value()) << text;
    }
    // 08:30:15 at five hours behind UTC is 13:30:15 UTC; an offset applied the wrong way round
    // would give 03:30:15.
    EXPECT_EQ(TrafficFormat::parseDateTime("2025-03-07T08:30:15-05:00")->toUTC(),
              QDateTime(QDate(2025, 3, 7), QTime(13, 30, 15), Qt::UTC));
}
}  // namespace
