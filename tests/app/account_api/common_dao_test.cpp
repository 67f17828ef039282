/*
 * Checks how the request header is built and how a decoded HTTP answer is turned into a
 * CommonResponse or an error. Answers go into parseResponse() as ready-made HttpJsonResponse
 * values, so no server is needed, and failures surface as exceptions from waitTask(). The header
 * tests compare serialized text, because member order and number form matter on the wire. One test
 * reads the identity from a fresh store, and the others use fixed values.
 */
#include "app/account_api/common_dao.h"

#include <QDateTime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/services/app_info_service.h"
#include "app/utils/errors.h"
#include "tests/support/store_test_environment.h"
#include "tests/support/wait_task.h"

namespace {

using OrderedJson = nlohmann::ordered_json;

// One answer and its outcome. errorKind is compared only when expectedError is set, so accepted
// cases leave it empty.
struct ParseCase {
    const char* name;
    int status;
    const char* body;
    const char* expectedError;  // nullptr: accepted
    const char* errorKind;      // "app" or "type"
};

class ParseResponseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseResponseTest, AcceptsOrRefuses) {
    const ParseCase& c = GetParam();
    HttpJsonResponse response{c.status, OrderedJson::parse(c.body)};
    if (!c.expectedError) {
        const CommonResponse result = waitTask(CommonDao::parseResponse(response));
        EXPECT_TRUE(result.success);
        // The message of an accepted answer is a fixed text and not the server's: the first case
        // sends "ok" and still yields "请求成功".
        EXPECT_EQ(result.message, QStringLiteral("请求成功"));
        if (response.body.contains("data")) {
            ASSERT_TRUE(result.data.has_value());
            EXPECT_EQ(*result.data, response.body["data"]);
        } else {
            EXPECT_FALSE(result.data.has_value());
        }
        return;
    }
    // A refusal by the server is an AppException whose text is compared in full. A body of the
    // wrong shape is a std::invalid_argument, of which only a part is compared. Checking errorKind
    // in each handler catches a failure raised as the wrong type.
    try {
        waitTask(CommonDao::parseResponse(response));
        FAIL() << "expected a failure";
    } catch (const AppException& error) {
        EXPECT_STREQ(c.errorKind, "app");
        EXPECT_EQ(error.message(), QString::fromUtf8(c.expectedError));
        EXPECT_EQ(error.toString(), QStringLiteral("Exception: ") + QString::fromUtf8(c.expectedError));
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(c.errorKind, "type");
        EXPECT_THAT(error.what(), ::testing::HasSubstr(c.expectedError));
    }
}

// Only the Boolean false refuses: a missing success member and the text "false" are both accepted.
// Any status but 200 tried here is refused even with success true, as 201 shows. The type of
// message is checked on successful answers too, but null is allowed and becomes an empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseResponseTest,
    ::testing::Values(
        ParseCase{"success_with_data", 200, R"({"success":true,"message":"ok","data":"QUJD"})", nullptr, ""},
        ParseCase{"no_success_member", 200, R"({"data":{"a":1}})", nullptr, ""},
        ParseCase{"success_not_boolean", 200, R"({"success":"false","message":null})", nullptr, ""},
        ParseCase{"no_data", 200, R"({"success":true})", nullptr, ""},
        ParseCase{"refused", 200, R"({"success":false,"message":"用户名或密码错误"})",
                  "请求失败-用户名或密码错误", "app"},
        ParseCase{"refused_without_message", 200, R"({"success":false})", "请求失败-", "app"},
        ParseCase{"refused_null_message", 200, R"({"success":false,"message":null})", "请求失败-", "app"},
        ParseCase{"status_201", 201, R"({"success":true,"message":"已创建","data":"QUJD"})",
                  "请求失败-已创建", "app"},
        ParseCase{"body_text", 200, R"("<html>oops</html>")", "不是JSON对象", "type"},
        ParseCase{"body_array", 200, R"([1,2])", "不是JSON对象", "type"},
        ParseCase{"message_number", 200, R"({"success":true,"message":5})", "message 不是文本", "type"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommonDaoTest, SplitsProductVersion) {
    struct Case {
        QString text, version, build;
    };
    // The text is split at each plus sign and only the first two parts count, so "1+2+3" gives
    // version "1" and build "2". A missing build and an empty one look the same.
    for (const Case& c : {Case{"1.2.4+1", "1.2.4", "1"}, Case{"1.2.4", "1.2.4", ""}, Case{"", "", ""},
                          Case{"1+2+3", "1", "2"}, Case{"2.0+", "2.0", ""}}) {
        const auto parts = CommonDao::splitProductVersion(c.text);
        EXPECT_EQ(parts.appVersion, c.version) << c.text.toStdString();
        EXPECT_EQ(parts.appBuild, c.build) << c.text.toStdString();
    }
    // The envelope test of ApiClient expects the same version and build in its literal header, so
    // a new product version changes both tests.
    EXPECT_EQ(CommonDao::productVersion(), QStringLiteral("1.0.0+1"));
}

TEST(CommonDaoTest, HeaderHasWireOrderAndIntegerTimestamp) {
    const OrderedJson header =
        CommonDao::buildCommonInfo({"ab12", "GW", "windows", "Windows 10 Pro"}, "1.2.4+1", 1765000000123);
    // dump() writes members in the order they were inserted. The timestamp has to appear as plain
    // digits, without quotes or an exponent.
    EXPECT_EQ(header.dump(),
              R"({"appVersion":"1.2.4","appBuild":"1","imei":"ab12","channel":"GW","platform":"windows",)"
              R"("systemVersion":"Windows 10 Pro","timestamp":1765000000123})");
}

TEST(CommonDaoTest, FirstStartSendsEmptyIdentityButChannel) {
    StoreTestEnvironment env;  // a store in which nothing has been kept yet
    waitTask(env.services().appInfo().init());
    // The clock is read before and after, so the timestamp can be checked against exact limits
    // without a tolerance.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const OrderedJson header =
        CommonDao::buildCommonInfo(env.accountSetup().storedRequest().identity, CommonDao::productVersion(),
                                   QDateTime::currentMSecsSinceEpoch());
    ASSERT_TRUE(header["timestamp"].is_number_integer());
    const qint64 timestamp = header["timestamp"].get<qint64>();
    EXPECT_GE(timestamp, before);
    EXPECT_LE(timestamp, QDateTime::currentMSecsSinceEpoch());
    // The measured timestamp is spliced into the expected text, which lets the whole header be
    // compared although the time changes.
    EXPECT_EQ(header.dump(), R"({"appVersion":"1.0.0","appBuild":"1","imei":"","channel":"GW","platform":"",)"
                             R"("systemVersion":"","timestamp":)" +
                                 std::to_string(timestamp) + "}");
}

TEST(CommonResponseTest, TextForm) {
    CommonResponse response{true, QStringLiteral("请求成功"), OrderedJson("QUJD")};
    // A JSON string is printed without its quotes, and a missing data value is printed as null.
    EXPECT_EQ(response.toString(),
              QStringLiteral("CommonResponse(success: true, message: 请求成功, data: QUJD)"));
    response.data.reset();
    EXPECT_EQ(response.toString(),
              QStringLiteral("CommonResponse(success: true, message: 请求成功, data: null)"));
}

}  // namespace
