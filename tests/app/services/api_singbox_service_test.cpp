/*
 * Checks how an account profile is written to the preferences store and read back, and when its
 * expiry time counts as past. The store tests share one temporary environment per test: they put
 * values in through a service or as raw text, then read them through the same service or a second
 * one. A service has to be initialised first; before that it reads defaults and its writes are
 * dropped. The parameterised expiry tests use no store: they call static functions and choose the
 * expected column by the TZ environment variable, so the process must be started under one of the
 * three named zones.
 */
#include "app/services/api_singbox_service.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/stdout_capture.h"
#include "tests/support/store_test_environment.h"
#include "tests/support/wait_task.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class ApiSingboxServiceTest : public ::testing::Test {
protected:
    // Each call builds a separate service on the same preferences, so a second one shows what was
    // stored and not what the first one remembers.
    ApiSingboxService opened() {
        ApiSingboxService service{env_.services().preferences()};
        waitTask(service.init());
        return service;
    }
    // Reads the ini file directly, past the service. A missing key gives an invalid QVariant,
    // which tells "never written" apart from "written as empty text".
    QVariant raw(const QString& key) { return QSettings(env_.iniFile(), QSettings::IniFormat).value(key); }
    // Bypasses the service's setters, so text that the service itself would not produce can be
    // planted in the store.
    void writeRaw(const QString& key, const QString& value) {
        waitTask(env_.services().preferences().open())->setValue(key, value);
    }
    // Fills each part of the model, so tests may dereference its optional fields. The comma in the
    // psk matters because QSettings separates list items by commas in ini files; the stored JSON
    // must still come back as one string. The user id contains the word that the log test searches
    // for.
    static ApiSingboxConfigModel fullProfile() {
        return ApiSingboxConfigModel::fromJson(OrderedJson::parse(R"({
          "dns": ["tcp://8.8.8.8"], "userId": "uuid-4b1d-secret", "userFlow": "xtls-rprx-vision",
          "expirationTime": "2031-01-01 00:00:00", "singboxConfig": {"log": {"level": "warn"}},
          "rules": {"direct": [{"name": "cn", "version": "1", "file": "https://r.example/cn.srs"}],
                    "defaultAction": "proxy"},
          "servers": [{"address": "a.example", "port": 443, "protocol": "vless", "publicKey": "pk",
                       "sni": "s.example", "qelpoConfig": {"psk": "k, with comma", "compress": "none"}}]})"));
    }

    StoreTestEnvironment env_;
};

TEST_F(ApiSingboxServiceTest, NothingStored) {
    // Left without init on purpose, to be compared with a service opened on an empty store; both
    // must give the same defaults.
    ApiSingboxService closed{env_.services().preferences()};
    waitTask(closed.setUserId("ignored"));  // no store yet: nothing is written
    ApiSingboxService fresh = opened();
    for (const ApiSingboxService* service : {&closed, &fresh}) {
        EXPECT_TRUE(service->servers().empty());
        EXPECT_TRUE(service->dns().empty());
        EXPECT_EQ(service->rules(), RulesModel{});
        EXPECT_EQ(service->userId(), "");
        EXPECT_EQ(service->userFlow(), "");
        EXPECT_EQ(service->expirationTime(), "");
        EXPECT_FALSE(service->isSingboxConfigComplete());
        // With no expiry time stored, the profile counts as not expired, although it is also not
        // complete.
        EXPECT_FALSE(service->isConfigExpired());
    }
    EXPECT_FALSE(raw("userId").isValid());
}

TEST_F(ApiSingboxServiceTest, MalformedStoredPartsReadAsEmpty) {
    // Opened once, before the bad texts are planted, so its getters have to cope with values that
    // change underneath it.
    const ApiSingboxService service = opened();
    // The texts go wrong at different depths: not JSON at all, the wrong kind of container, or a
    // bad element inside a good one. One bad element empties the whole part: ["a",5] must read as
    // no DNS servers, not as "a" alone.
    const struct {
        const char* key;
        const char* text;
    } cases[] = {
        {"servers", "{}"},   {"servers", "not json"}, {"servers", "[1]"}, {"servers", R"([{"port":443.0}])"},
        {"servers", "null"}, {"rules", "[]"},         {"rules", "x"},     {"rules", R"({"direct":5})"},
        {"dns", "{}"},       {"dns", R"(["a",5])"},   {"dns", "[[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.text);
        writeRaw(c.key, c.text);
        // The getters run inside the macro so that a parse or type exception leaving them is
        // reported for this case, and the loop goes on to the next.
        EXPECT_NO_THROW({
            EXPECT_TRUE(service.servers().empty());
            EXPECT_EQ(service.rules(), RulesModel{});
            EXPECT_TRUE(service.dns().empty());
        });
        // Blanks the key again, so the next case has only its own malformed part in the store.
        writeRaw(c.key, "");
    }
}

TEST_F(ApiSingboxServiceTest, SavedProfileReadsBackAndIsStoredCompact) {
    ApiSingboxService service = opened();
    const auto profile = fullProfile();
    waitTask(service.saveSingboxConfig(profile));

    // A second service does the reading, so the values must have gone through the preferences.
    const ApiSingboxService reread = opened();
    EXPECT_EQ(reread.servers(), *profile.servers);
    EXPECT_EQ(reread.rules(), *profile.rules);
    EXPECT_EQ(reread.dns(), *profile.dns);
    EXPECT_EQ(reread.userId(), "uuid-4b1d-secret");
    EXPECT_EQ(reread.userFlow(), "xtls-rprx-vision");
    EXPECT_EQ(reread.expirationTime(), "2031-01-01 00:00:00");
    EXPECT_TRUE(reread.isSingboxConfigComplete());
    // The raw text is compared exactly: no spaces, and keys in a fixed order. Rule lists that the
    // profile left out are written as null, here block and proxy.
    EXPECT_EQ(raw("dns"), R"(["tcp://8.8.8.8"])");
    EXPECT_EQ(raw("singboxConfig"), R"({"log":{"level":"warn"}})");
    EXPECT_EQ(raw("rules"), R"({"direct":[{"name":"cn","version":"1","file":"https://r.example/cn.srs"}],)"
                            R"("block":null,"proxy":null,"defaultAction":"proxy"})");
}

TEST_F(ApiSingboxServiceTest, SaveWritesOnlyThePartsGivenAndNeverLogsTheUserId) {
    ApiSingboxService service = opened();
    waitTask(service.saveSingboxConfig(fullProfile()));

    // Capturing starts after the first save, so the lines checked below can only come from the
    // partial one.
    StdoutCapture capture;
    // The fields not named here stay unset. An unset part means "leave the stored value alone",
    // not "clear it".
    waitTask(service.saveSingboxConfig(ApiSingboxConfigModel{
        .userId = "uuid-new-secret",
        .servers = std::vector<ServerModel>{{.address = "b.example", .port = 8443, .protocol = "vless"},
                                            {.address = "c.example", .port = 1, .protocol = "vless"}},
    }));
    const std::string log = capture.text();

    // The DNS list was not given, so the stored one survives, even though the log reports the
    // missing list as 0 servers.
    EXPECT_EQ(service.dns(), std::vector<std::string>{"tcp://8.8.8.8"});
    EXPECT_EQ(service.rules(), *fullProfile().rules);
    EXPECT_EQ(service.userFlow(), "xtls-rprx-vision");
    EXPECT_EQ(service.expirationTime(), "2031-01-01 00:00:00");
    EXPECT_EQ(service.userId(), "uuid-new-secret");
    // A given list replaces the stored one instead of being appended: one old server and two new
    // ones leave two, not three.
    ASSERT_EQ(service.servers().size(), 2u);
    EXPECT_EQ(service.servers()[1].address, "c.example");

    for (const char* line :
         {"[ApiSingboxService] 开始批量保存SingBox配置...", "  - 传入参数:", "    - singboxConfig: 未提供",
          "    - dns: 0 个DNS服务器", "    - userId: 已提供", "    - userFlow: null", "    - rules: null",
          "    - servers: 2 个服务器", "    - expirationTime: null",
          "[ApiSingboxService] ApiSingboxConfigModel创建成功，开始调用setSingboxConfig...",
          "[ApiSingboxService] 开始设置SingBox配置...", "[ApiSingboxService] SingBox配置批量保存完成"}) {
        EXPECT_THAT(log, HasSubstr(line));
    }
    // Both user ids, the one saved first and the new one, contain this word, so a single search
    // covers them. The log files also include the first save, which the capture does not.
    EXPECT_THAT(log, Not(HasSubstr("secret")));
    EXPECT_FALSE(env_.logFiles().contains("secret"));
    // Shows that the log files really received this save, so the absence of the user id above is
    // not due to an empty log.
    EXPECT_TRUE(env_.logFiles().contains("    - servers: 2 个服务器"));
}

TEST_F(ApiSingboxServiceTest, CompleteNeedsAUserIdAndAnyServer) {
    ApiSingboxService service = opened();
    // A server without a user id is not enough. Adding the id completes the profile, and emptying
    // the server list undoes it, so the answer follows the current values.
    waitTask(service.setServers({ServerModel{.address = "a.example", .port = 1, .protocol = "trojan"}}));
    EXPECT_FALSE(service.isSingboxConfigComplete());
    waitTask(service.setUserId("u"));
    EXPECT_TRUE(service.isSingboxConfigComplete());
    waitTask(service.setServers({}));
    EXPECT_FALSE(service.isSingboxConfigComplete());
}

TEST_F(ApiSingboxServiceTest, StoredExpiry) {
    ApiSingboxService service = opened();
    // Derived from the clock because isConfigExpired takes no time argument. A whole year of
    // margin keeps the result independent of the time zone and of how long the test runs.
    const QString yearAhead = QDateTime::currentDateTime().addYears(1).toString("yyyy-MM-dd HH:mm:ss");
    for (const auto& [text, expired] : std::vector<std::pair<QString, bool>>{
             {"2000-01-01 00:00:00", true}, {yearAhead, false}, {"abc", false}, {"", false}}) {
        waitTask(service.setExpirationTime(text));
        EXPECT_EQ(service.isConfigExpired(), expired) << text.toStdString();
    }
}

TEST_F(ApiSingboxServiceTest, FailedSaveIsLoggedAndReachesTheCaller) {
    ApiSingboxService service = opened();
    // A file where the store's folder should be: nothing can be written.
    const QString folder = env_.configDir() + "/Norvi";
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // A plain file now has the folder's name, so the folder cannot be created again and the save
    // must fail.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    StdoutCapture capture;
    // The failure passes through two levels, and each logs its own line before the exception
    // arrives here. The completion line must be missing.
    EXPECT_THROW(waitTask(service.saveSingboxConfig(fullProfile())), PreferencesError);
    const std::string log = capture.text();
    EXPECT_THAT(log, HasSubstr("[ApiSingboxService] setSingboxConfig保存失败:"));
    EXPECT_THAT(log, HasSubstr("[ApiSingboxService] 保存SingBox配置失败:"));
    EXPECT_THAT(log, HasSubstr("  - 错误类型: PreferencesError"));
    EXPECT_THAT(log, Not(HasSubstr("SingBox配置批量保存完成")));
}

// The expiry rule at a fixed moment, under the time zone this run was started with (the test
// is registered once per zone). Columns: expected in UTC, in Asia/Shanghai (+08:00) and in
// America/New_York (-04:00 in June).
struct ExpiryCase {
    const char* text;
    bool utc;
    bool shanghai;
    bool newYork;
};

class ExpiryRule : public ::testing::TestWithParam<ExpiryCase> {};

TEST_P(ExpiryRule, AtNoonUtc) {
    // The moment is passed in, so the machine's clock plays no part. It is 20:00 in Shanghai and
    // 08:00 in New York, the limits that the zone-less rows are built around.
    const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    const char* zone = std::getenv("TZ");
    const std::string tz = zone == nullptr ? "" : zone;
    const auto& c = GetParam();
    // Needs no initial value: each known zone assigns it, and FAIL leaves the test otherwise.
    bool expected;
    if (tz == "UTC") {
        expected = c.utc;
    } else if (tz == "Asia/Shanghai") {
        expected = c.shanghai;
    } else if (tz == "America/New_York") {
        expected = c.newYork;
    } else {
        // An unset or different zone is a failure and not a skip, so a run registered without its
        // zone cannot pass unnoticed.
        FAIL() << "run with TZ=UTC, Asia/Shanghai or America/New_York (got \"" << tz << "\")";
    }
    EXPECT_EQ(ApiSingboxService::isExpiredAt(c.text, now), expected) << c.text << " under TZ=" << tz;
}

// Expired means strictly before the fixed noon. For "2026-06-01 15:00:00" the moment is 15:00Z in
// UTC, 07:00Z in Shanghai and 19:00Z in New York, so only Shanghai has passed it. An offset is
// subtracted: 14:00+02:00 is exactly 12:00Z and not expired, while 13:59+02:00 is 11:59Z and
// expired. A date alone stands for the start of that day. Surrounding white space is not trimmed
// and makes a text unreadable.
INSTANTIATE_TEST_SUITE_P(
    Forms, ExpiryRule,
    ::testing::Values(
        // With a zone designator the local zone does not matter.
        ExpiryCase{"2026-06-01T11:59:59Z", true, true, true},
        ExpiryCase{"2026-06-01T12:00:00Z", false, false, false},  // not strictly later
        ExpiryCase{"2026-06-01T11:59:59.999Z", true, true, true},
        ExpiryCase{"2026-06-01 12:00:00.001Z", false, false, false},
        ExpiryCase{"2026-06-01T11Z", true, true, true},
        ExpiryCase{"2026-06-01T14:00:00+02:00", false, false, false},
        ExpiryCase{"2026-06-01T13:59+02:00", true, true, true},
        ExpiryCase{"2026-06-01T07:59:00-0400", true, true, true},
        ExpiryCase{"2026-06-01 08:00:30-04", false, false, false},
        // Without one it is local time.
        ExpiryCase{"2026-06-01 15:00:00", false, true, false},
        ExpiryCase{"2026-06-01T10:00", true, true, false},
        ExpiryCase{"2026-06-01 19:59:59", false, true, false},
        ExpiryCase{"2026-06-01 20:00:00", false, false, false},
        ExpiryCase{"2026-06-01 08:00:01", true, true, false}, ExpiryCase{"2026-06-01", true, true, true},
        ExpiryCase{"2026-06-02", false, false, false}, ExpiryCase{"2000-01-01 00:00:00", true, true, true},
        // New York skips 02:00-03:00 that night; the next valid local time is 03:00.
        ExpiryCase{"2026-03-08 02:30:00", true, true, true},
        // Unreadable texts never expire.
        ExpiryCase{"abc", false, false, false}, ExpiryCase{"", false, false, false},
        ExpiryCase{"2000-13-01", false, false, false}, ExpiryCase{"2000-02-30", false, false, false},
        ExpiryCase{"2000-01-01T24:30", false, false, false}, ExpiryCase{"2000-01-01Z", false, false, false},
        ExpiryCase{"2000/01/01", false, false, false},
        ExpiryCase{"2000-01-01T10:00+25:00", false, false, false},
        ExpiryCase{" 2000-01-01", false, false, false}, ExpiryCase{"2000-01-01\n", false, false, false},
        ExpiryCase{"2000-01-01 10:00:00Z\n", false, false, false}));

// The moment a zone-less time stands for, under each of the test's zones (as UTC texts).
struct MomentCase {
    const char* text;
    const char* utc;
    const char* shanghai;
    const char* newYork;
};

class ExpiryMoment : public ::testing::TestWithParam<MomentCase> {};

TEST_P(ExpiryMoment, InTheLocalZone) {
    const char* zone = std::getenv("TZ");
    const std::string tz = zone == nullptr ? "" : zone;
    const auto& c = GetParam();
    // An unknown zone gives a null pointer, and the ASSERT below stops the test before that
    // pointer is compared with a string.
    const char* expected = tz == "UTC"                ? c.utc
                           : tz == "Asia/Shanghai"    ? c.shanghai
                           : tz == "America/New_York" ? c.newYork
                                                      : nullptr;
    ASSERT_NE(expected, nullptr) << "run with TZ=UTC, Asia/Shanghai or America/New_York (got \"" << tz
                                 << "\")";
    const auto moment = ApiSingboxService::parseExpirationTime(c.text);
    // Must hold before the value is dereferenced; a text that cannot be read gives no moment.
    ASSERT_TRUE(moment.has_value()) << c.text << " under TZ=" << tz;
    // Converting to UTC first gives all zones the same form, ending in Z, so the table can hold
    // plain texts.
    EXPECT_EQ(moment->toUTC().toString(Qt::ISODate).toStdString(), expected) << c.text << " under TZ=" << tz;
}

// New York is at -05:00 before the gap and at -04:00 after it: 01:59:59 becomes 06:59:59Z and
// 03:00 becomes 07:00Z. The two times inside the gap, 02:00 and 02:30, also give 07:00Z, so three
// rows share one moment there. UTC and Shanghai have no gap that night and keep the rows apart;
// Shanghai is always eight hours back, which falls on the previous day.
INSTANTIATE_TEST_SUITE_P(
    Forms, ExpiryMoment,
    ::testing::Values(MomentCase{"2026-03-08 01:59:59", "2026-03-08T01:59:59Z", "2026-03-07T17:59:59Z",
                                 "2026-03-08T06:59:59Z"},
                      // In New York's gap (02:00-03:00 does not exist): the gap's end, 03:00 EDT.
                      MomentCase{"2026-03-08 02:00:00", "2026-03-08T02:00:00Z", "2026-03-07T18:00:00Z",
                                 "2026-03-08T07:00:00Z"},
                      MomentCase{"2026-03-08 02:30:00", "2026-03-08T02:30:00Z", "2026-03-07T18:30:00Z",
                                 "2026-03-08T07:00:00Z"},
                      MomentCase{"2026-03-08 03:00:00", "2026-03-08T03:00:00Z", "2026-03-07T19:00:00Z",
                                 "2026-03-08T07:00:00Z"}));

}  // namespace
