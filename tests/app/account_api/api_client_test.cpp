// ApiClient against the real demo account server over HTTPS with a throw-away test CA.
#include "app/account_api/api_client.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <optional>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/account_api/aes_helper.h"
#include "app/account_api/aes_key.h"
#include "app/account_api/common_dao.h"
#include "app/services/app_config_service.h"
#include "app/services/app_info_service.h"
#include "app/utils/errors.h"
#include "tests/support/demo_account_server.h"
#include "tests/support/store_test_environment.h"
#include "tests/support/wait_task.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using OrderedJson = nlohmann::ordered_json;
using norvi::test::DemoAccountServer;

const QString kUser = QStringLiteral("张三");
const QString kPassword = QStringLiteral("Pw-7c1f!secret");
// Secrets of tests/fixtures/account/profile.json that must never reach a log.
const QByteArray kUserId = "5f0c7a1e-3b7d-4c2a-9e61-0d4b8f2a7c93";
const QByteArray kPsk1 = "q7-Secret-Psk-Hk1-2b9e";
const QByteArray kPsk2 = "q7-Secret-Psk-Sg2-4c1d";

QString profilePath() {
    return norvi::test::testSourceDir() + QStringLiteral("/tests/fixtures/account/profile.json");
}

// An ordered_json keeps its members in file order, and its equality compares that order too. A
// test that expects the answer to equal this value therefore also pins the sequence of members,
// not just their content.
OrderedJson profileJson() {
    QFile file(profilePath());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return OrderedJson::parse(file.readAll().toStdString());
}

// The text form a caller shows: "Exception: " + message for the app's own failures.
QString failureText(const std::function<void()>& call) {
    // The prefix tells the error types apart: a text starting with "Exception: " came from an
    // AppException, while a bare "HTTP请求失败: ..." came from another std::exception. The fallback
    // text matches no expected failure, so a call that unexpectedly succeeds still fails its test.
    try {
        call();
    } catch (const AppException& error) {
        return error.toString();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no failure>");
}

// Each test runs its own settings store and demo server, while the two certificate authorities are
// made once for the suite. A test starts the server with startServer(), which also stores the
// address and account, then calls request(), which reads them back from the settings. record()
// shows what reached the server and TearDown() searches the log.
class ApiClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = new QTemporaryDir();
        untrustedPki_ = new QTemporaryDir();
        ASSERT_TRUE(norvi::test::makeTestPki(pki_->path()));
        ASSERT_TRUE(norvi::test::makeTestPki(untrustedPki_->path()));
        // Only the first authority is registered with ApiClient; the one in untrustedPki_ stays
        // unknown, and the refusal test depends on that. fromPath() returns an empty list when the
        // file can't be read, hence the check for exactly one certificate.
        const auto ca = QSslCertificate::fromPath(pki_->path() + QStringLiteral("/ca.pem"));
        ASSERT_EQ(ca.size(), 1);
        ApiClient::addCaCertificates(ca);
    }
    static void TearDownTestSuite() {
        // Deleting a QTemporaryDir removes its directory as well, so the certificate files last
        // until the final test of the suite has ended.
        delete pki_;
        delete untrustedPki_;
    }

    void SetUp() override {
        // These stored values reappear literally in the commonHeader text that the envelope test
        // expects, so a change here has to be made there too. setChannel() gets no argument, and
        // "GW" is what then appears on the wire.
        waitTask(env_.services().appInfo().init());
        waitTask(env_.services().appInfo().setImei(
            QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08")));
        waitTask(env_.services().appInfo().setChannel());
        waitTask(env_.services().appInfo().setPlatform(QStringLiteral("linux")));
        waitTask(env_.services().appInfo().setSystemVersion(QStringLiteral("Debian GNU/Linux 12")));
        recordPath_ = env_.root() + QStringLiteral("/record.jsonl");
    }

    void TearDown() override {
        // Whatever happened, the log holds no password, user ID or pre-shared key.
        const QByteArray log = env_.logFiles();
        // This expectation keeps the search below from passing on an empty log. It also means that
        // every test of this fixture has to make at least one request, or it fails here.
        EXPECT_THAT(log.toStdString(), HasSubstr("[ApiClient] 开始请求APP信息..."));
        for (const QByteArray& secret : {kPassword.toUtf8(), kUserId, kPsk1, kPsk2}) {
            EXPECT_FALSE(log.contains(secret)) << "secret in the log: " << secret.toStdString();
        }
        // The timeout is static state of ApiClient and outlives the test, so the default is put
        // back here even when the test body has failed.
        ApiClient::setTransferTimeout(
            std::chrono::milliseconds(QNetworkRequest::DefaultTransferTimeoutConstant));
    }

    // Starts the demo server over HTTPS with the trusted test certificate and points the
    // settings at it, with `username`/`password` as the stored account.
    void startServer(const QStringList& extra = {}, const QString& username = kUser,
                     const QString& password = kPassword, const QString& pkiDir = QString()) {
        const QString dir = pkiDir.isEmpty() ? pki_->path() : pkiDir;
        // The server always expects kUser and kPassword. The parameters `username` and `password`
        // go only into the stored settings, so passing other values produces a login that the
        // server rejects. Options in `extra` come last on the command line.
        ASSERT_TRUE(server_.start(QStringList{"--profile", profilePath(), "--username", kUser, "--password",
                                              kPassword, "--cert", dir + "/server.pem", "--key",
                                              dir + "/server.key", "--record", recordPath_} +
                                  extra));
        // The address is asked of the running server, so the settings can only be written once
        // start() has succeeded.
        waitTask(env_.services().appConfig().saveConfig(username, password, false, server_.httpsUrl()));
    }

    // The request as the account flows make it: the stored address, credentials and identity.
    OrderedJson request() {
        // The settings are read anew for each request, so a test may change them between
        // startServer() and request(), as the trailing-slash test does with setApiUrl().
        waitTask(env_.services().appConfig().init());
        return waitTask(ApiClient::requestUserInfo(env_.accountSetup().storedRequest()));
    }
    std::vector<OrderedJson> record() { return DemoAccountServer::readRecord(recordPath_); }

    StoreTestEnvironment env_;
    DemoAccountServer server_;
    QString recordPath_;
    static inline QTemporaryDir* pki_ = nullptr;
    static inline QTemporaryDir* untrustedPki_ = nullptr;
};

TEST_F(ApiClientTest, FetchesTheProfileWithTheEnvelopeOnTheWire) {
    startServer();
    const OrderedJson answer = request();
    EXPECT_EQ(answer, profileJson());

    const auto entries = record();
    ASSERT_EQ(entries.size(), 1u);
    const OrderedJson& entry = entries[0];
    EXPECT_EQ(entry["method"], "POST");
    EXPECT_EQ(entry["path"], "/api/v1/user-info-v2/");
    EXPECT_EQ(entry["contentType"], "application/json");
    EXPECT_EQ(entry["accept"], "application/json");
    // Outer body: exactly data then timestamp; the timestamp is the one inside the cipher text.
    const OrderedJson& body = entry["body"];
    ASSERT_TRUE(body.is_object());
    std::vector<std::string> outerKeys;
    for (const auto& [key, value] : body.items()) outerKeys.push_back(key);
    EXPECT_EQ(outerKeys, (std::vector<std::string>{"data", "timestamp"}));
    ASSERT_TRUE(body["timestamp"].is_number_integer());

    // The test deciphers the body with the app's own key and initialisation vector and checks the
    // clear text, because the cipher text alone would show nothing about member order or escaping.
    const QString plain = AesHelper().decryptString(QString::fromStdString(body["data"].get<std::string>()),
                                                    AesKey::keyText(), AesKey::ivText());
    const OrderedJson payload = OrderedJson::parse(plain.toStdString());
    EXPECT_EQ(payload["commonHeader"]["timestamp"], body["timestamp"]);
    // Compact JSON with non-ASCII characters as themselves, members in wire order.
    const OrderedJson& header = payload["commonHeader"];
    // The clear text is compared as raw characters, since a parsed value would hide spaces and
    // escape sequences. The literal stops right after "timestamp": because the number differs on
    // every run.
    const std::string expectedStart =
        R"({"commonHeader":{"appVersion":"1.0.0","appBuild":"1","imei":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","channel":"GW","platform":"linux","systemVersion":"Debian GNU/Linux 12","timestamp":)";
    EXPECT_THAT(plain.toStdString(), StartsWith(expectedStart));
    // The expected ending begins with the timestamp's digits, followed by the brace that closes
    // commonHeader. This shows that timestamp is the header's last member and that userConfig
    // follows it directly.
    EXPECT_THAT(
        plain.toStdString(),
        testing::EndsWith(std::to_string(header["timestamp"].get<std::int64_t>()) +
                          R"(},"userConfig":{"usernameKey":"张三","passwordKey":"Pw-7c1f!secret"}})"));
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    // The tolerance is one minute in milliseconds. A timestamp sent in seconds would be smaller by
    // a factor of a thousand and fall far outside it.
    EXPECT_NEAR(static_cast<double>(header["timestamp"].get<std::int64_t>()), static_cast<double>(now),
                60000.0);

    const std::string log = env_.logFiles().toStdString();
    // The log may say that a user ID was provided, but not which one. These lines pin that
    // wording, while TearDown() checks that the value itself is absent.
    for (const char* line :
         {"[ApiClient] 构建公共信息成功", "  - username: 张三", "[ApiClient] 数据序列化完成，长度: ",
          "[ApiClient] AES加密完成，密文长度: ", "  - 状态码: 200", "[ApiClient] 响应解析成功",
          "[ApiClient] 响应数据解析成功", "  - 用户ID: 已提供", "  - 服务器数量: 2",
          "  - 响应数据键: [dns, userId, userFlow, expirationTime, rules, servers, singboxConfig]",
          R"(  - 第一个服务器: {"address":"hk1.example.net","port":443,"protocol":"vless",)",
          "  - SingBox配置字段类型: object"}) {
        EXPECT_THAT(log, HasSubstr(line));
    }
    EXPECT_THAT(log, HasSubstr("[ApiClient] 发送HTTP请求到: " + server_.httpsUrl().toStdString() +
                               "/api/v1/user-info-v2/"));
}

TEST_F(ApiClientTest, WrongCredentialsGiveTheServersMessage) {
    for (const auto& [user, password] :
         {std::pair{kUser, QStringLiteral("wrong")}, std::pair{QString(), QString()}}) {
        // stop() also runs in the first round, before any server was started, so it has to accept
        // that state.
        server_.stop();
        startServer({}, user, password);
        EXPECT_EQ(failureText([&] { request(); }), QStringLiteral("Exception: 请求失败-用户名或密码错误"));
    }
    // Empty credentials are sent as empty texts, not refused by the client.
    const auto entries = record();
    // The last entry belongs to the round with empty credentials, because the pairs run in order.
    // The record shows the password as a byte count, so "<0 bytes>" stands for an empty one.
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back()["payload"]["userConfig"]["usernameKey"], "");
    EXPECT_EQ(entries.back()["payload"]["userConfig"]["passwordKey"], "<0 bytes>");
    // The caller logs the failure where it handles it; the client only raises it.
    EXPECT_THAT(env_.logFiles().toStdString(), Not(HasSubstr("请求失败-用户名或密码错误")));
}

TEST_F(ApiClientTest, FailuresCarryTheirCause) {
    struct Case {
        const char* name;
        QStringList options;
        const char* expected;
    };
    // The two status cases fail at HTTP level and carry no "Exception: " prefix, whereas the
    // undecipherable answer arrives with status 200 semantics and is raised as an AppException. A
    // 302 without a target can't be followed, so its status is reported like any other.
    for (const Case& c :
         {Case{"status 500", {"--status", "500"}, "HTTP请求失败: 服务器返回状态码 500"},
          Case{"status 302 without location", {"--status", "302"}, "HTTP请求失败: 服务器返回状态码 302"},
          Case{"undecipherable answer", {"--undecipherable"}, "Exception: 解密失败: "}}) {
        server_.stop();
        startServer(c.options);
        EXPECT_THAT(failureText([&] { request(); }).toStdString(), StartsWith(c.expected)) << c.name;
    }
}

TEST_F(ApiClientTest, AnswerThatIsNotAJsonObjectFails) {
    struct Case {
        std::string answer;
        const char* expected;
    };
    // A broken answer's text is never quoted back: it may hold the credential.
    const std::string truncated = R"({"userId":")" + kUserId.toStdString();
    // The first two answers are valid JSON and fail only because the top level isn't an object.
    // The truncated one ends inside a string and fails in the parser. 1E999 is well formed but too
    // large for a double, so it gets the out-of-range text.
    for (const Case& c : {Case{"[1,2]", "解密后的响应数据不是JSON对象（实际类型: array）"},
                          Case{"\"text\"", "解密后的响应数据不是JSON对象（实际类型: string）"},
                          Case{truncated, "解密后的响应数据不是有效的JSON（第"},
                          // The library's own text would quote the digits.
                          Case{R"({"userFlow":1E999})", "解密后的响应数据不是有效的JSON（数值超出范围）"}}) {
        server_.stop();
        startServer({"--answer-text", QString::fromStdString(c.answer)});
        const QString failure = failureText([&] { request(); });
        // Only the start is compared, because the expected text of the truncated case ends just
        // before the byte position.
        EXPECT_THAT(failure.toStdString(), StartsWith(c.expected)) << c.answer;
        EXPECT_FALSE(failure.toUtf8().contains(kUserId)) << failure.toStdString();
    }
}

TEST(ApiClientDecodeBodyTest, JsonByContentTypeTextOtherwise) {
    struct Case {
        const char* contentType;
        QByteArray body;
        std::optional<OrderedJson> expected;  // nullopt: refused with `failure`
        const char* failure;
    };
    // A content type counts as JSON with a charset parameter or with a "+json" suffix. Other
    // bodies are not refused here but become a JSON string. The cut-off body {"a": has five bytes,
    // and the parser reports the end of input as byte 6.
    for (const Case& c : {
             Case{"application/json; charset=utf-8", R"({"success":true})", OrderedJson{{"success", true}},
                  ""},
             Case{"application/problem+json", "[1]", OrderedJson::array({1}), ""},
             Case{"text/html", "<p>oops</p>", OrderedJson("<p>oops</p>"), ""},
             Case{"application/json", "{\"a\":", std::nullopt, "HTTP响应体不是有效的JSON（第6字节处）"},
             Case{"application/json", R"({"data":-1e400})", std::nullopt,
                  "HTTP响应体不是有效的JSON（数值超出范围）"},
         }) {
        if (c.expected) {
            const HttpJsonResponse response = ApiClient::decodeBody(200, c.contentType, c.body);
            EXPECT_EQ(response.statusCode, 200);
            EXPECT_EQ(response.body, *c.expected) << c.contentType;
        } else {
            try {
                ApiClient::decodeBody(200, c.contentType, c.body);
                // Without this line a body that is wrongly accepted would pass unnoticed.
                // ADD_FAILURE doesn't return, so the remaining cases still run.
                ADD_FAILURE() << "accepted " << c.body.toStdString();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), c.failure);
            }
        }
    }
}

// Nesting far beyond any profile, as a hostile or broken server might send it: refused while
// parsing, before anything copies or prints the value.
std::string nested(int depth, const std::string& inner = "0") {
    // For example, nested(2, "{}") gives [[{}]], which is three levels deep because the inner
    // object adds its own.
    return std::string(static_cast<size_t>(depth), '[') + inner +
           std::string(static_cast<size_t>(depth), ']');
}

TEST_F(ApiClientTest, DeeplyNestedJsonIsRefused) {
    struct Case {
        const char* name;
        std::string outerBody;  // empty: the usual envelope with `answer` enciphered
        std::string answer;
        const char* expected;
    };
    const std::string deep = nested(30000);
    // Server text is parsed twice, first as the HTTP body and again after deciphering, and the
    // depth limit has to hold in both places. The different openings of the two messages show
    // which parser refused.
    for (const Case& c : {Case{"outer body", R"({"success":true,"data":)" + deep + "}", "",
                               "HTTP响应体不是有效的JSON（嵌套超过64层）"},
                          Case{"deciphered answer", "", R"({"singboxConfig":{"a":)" + deep + "}}",
                               "解密后的响应数据不是有效的JSON（嵌套超过64层）"}}) {
        server_.stop();
        QStringList options;
        if (!c.outerBody.empty()) {
            QFile body(env_.root() + QStringLiteral("/body.json"));
            ASSERT_TRUE(body.open(QIODevice::WriteOnly));
            body.write(QByteArray::fromStdString(c.outerBody));
            // Closing flushes the file, so it has to happen before the server is given the path.
            body.close();
            options = {"--body-file", body.fileName()};
        } else {
            options = {"--answer-text", QString::fromStdString(c.answer)};
        }
        startServer(options);
        EXPECT_EQ(failureText([&] { request(); }).toStdString(), c.expected) << c.name;
    }
    // Sixty-four levels in all are still read.
    server_.stop();
    // The outer object is level 1, the 62 arrays are levels 2 to 63 and the inner {} is level 64,
    // so this value sits exactly on the limit.
    startServer({"--answer-text", QString::fromStdString(R"({"singboxConfig":)" + nested(62, "{}") + "}")});
    EXPECT_EQ(request()["singboxConfig"].dump(), nested(62, "{}"));
}

TEST_F(ApiClientTest, OversizedBodyIsCutOffWithAClearMessage) {
    // 64 MB in chunks without a length: the client has to count while it receives.
    startServer({"--oversized-body", QString::number(64LL * 1024 * 1024)});
    EXPECT_EQ(failureText([&] { request(); }).toStdString(), "HTTP请求失败: 响应体超过16MB，已停止接收");
    // Exactly at the bound it is still read (and then fails as the undecipherable text it is).
    server_.stop();
    // The bound is 16 * 1024 * 1024 = 16777216 bytes and is inclusive. A failure in deciphering
    // proves that the body was received in full and passed on.
    startServer({"--oversized-body", QString::number(16LL * 1024 * 1024)});
    EXPECT_THAT(failureText([&] { request(); }).toStdString(), StartsWith("Exception: 解密失败: "));
}

TEST_F(ApiClientTest, BaseUrlEndingInSlashIsConcatenatedAsIs) {
    startServer();
    waitTask(env_.services().appConfig().setApiUrl(server_.httpsUrl() + "/"));
    // The address is the plain concatenation, with "//" in its path ...
    EXPECT_EQ(request(), profileJson());
    EXPECT_THAT(env_.logFiles().toStdString(),
                HasSubstr("[ApiClient] 发送HTTP请求到: " + server_.httpsUrl().toStdString() +
                          "//api/v1/user-info-v2/"));
    // ... and Qt's HTTP stack normalises the request target before it goes on the wire.
    const auto entries = record();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["path"], "/api/v1/user-info-v2/");
}

TEST_F(ApiClientTest, FollowsRedirects) {
    startServer({"--redirect"});
    EXPECT_EQ(request(), profileJson());
    const auto entries = record();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[0]["redirected"].get<bool>());
    EXPECT_TRUE(entries[1]["redirected"].get<bool>());
    EXPECT_EQ(entries[1]["method"], "POST");
    // The same body, timestamp included, means that the redirect sends the first envelope again
    // instead of building a new one. The method has to stay POST, or the body would be lost.
    EXPECT_EQ(entries[1]["body"], entries[0]["body"]);
}

TEST_F(ApiClientTest, RedirectFromHttpsToHttpIsRefused) {
    // This second server would accept the account and writes to the same record file, so a request
    // that followed the redirect would show up as a second entry.
    DemoAccountServer plain;
    ASSERT_TRUE(plain.start(
        {"--profile", profilePath(), "--username", kUser, "--password", kPassword, "--record", recordPath_}));
    startServer({"--redirect-to", plain.httpUrl() + "/api/v1/user-info-v2/"});
    EXPECT_THAT(failureText([&] { request(); }).toStdString(), StartsWith("HTTP请求失败: 拒绝从HTTPS重定向"));
    EXPECT_EQ(record().size(), 1u) << "only the HTTPS server may see the request";
}

TEST_F(ApiClientTest, ServerThatNeverAnswersTimesOut) {
    startServer({"--no-answer"});
    ApiClient::setTransferTimeout(std::chrono::milliseconds(1500));
    QElapsedTimer timer;
    timer.start();
    EXPECT_THAT(failureText([&] { request(); }).toStdString(), StartsWith("HTTP请求超时"));
    // The lower limit shows that the client really waited and didn't fail early for another
    // reason. It lies 100 ms below the timeout to allow for timer inaccuracy.
    EXPECT_GE(timer.elapsed(), 1400);
}

TEST_F(ApiClientTest, CertificateFromAnUntrustedCaIsRefused) {
    // The account is the right one and only the certificate's issuer differs, so the failure can
    // come from nothing but the TLS check.
    startServer({}, kUser, kPassword, untrustedPki_->path());
    const QString failure = failureText([&] { request(); });
    EXPECT_THAT(failure.toStdString(), StartsWith("HTTP请求失败: "));
    EXPECT_THAT(failure.toStdString(), HasSubstr("SSL"));
    EXPECT_TRUE(record().empty()) << "no request may reach a server that failed verification";
}

TEST_F(ApiClientTest, UnreachableServerFailsWithTheClientsOwnText) {
    // Nothing listens on port 1.
    waitTask(env_.services().appConfig().saveConfig(kUser, kPassword, false,
                                                    QStringLiteral("http://127.0.0.1:1")));
    EXPECT_THAT(failureText([&] { request(); }).toStdString(), StartsWith("HTTP请求失败: "));
}

}  // namespace
