// ApiSingboxService::requestUserInfo against the real demo account server over HTTPS.
#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/account_api/api_client.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/app_info_service.h"
#include "app/utils/errors.h"
#include "tests/app/support/trusted_test_pki.h"
#include "tests/support/demo_account_server.h"
#include "tests/support/store_test_environment.h"
#include "tests/support/wait_task.h"

namespace {

using norvi::test::DemoAccountServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Matches do not overlap, because each search resumes behind the previous hit: "aa" in "aaaa"
// counts 2. The part must not be empty, since an empty one would be found at the same position
// forever.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

const QString kUser = QStringLiteral("demo-user");
const QString kPassword = QStringLiteral("Pw-3e9a!secret");
// The user id and the first psk are compared with what the service holds after loading
// profile.json, so they have to change together with that fixture.
const QByteArray kUserId = "5f0c7a1e-3b7d-4c2a-9e61-0d4b8f2a7c93";
const QByteArray kPsk1 = "q7-Secret-Psk-Hk1-2b9e";
const QByteArray kPsk2 = "q7-Secret-Psk-Sg2-4c1d";

QString fixture(const char* name) {
    return norvi::test::testSourceDir() + QStringLiteral("/tests/fixtures/account/") + QLatin1String(name);
}

class ApiSingboxServiceRequestTest : public ::testing::Test {
protected:
    // One certificate folder serves the whole suite; startServer passes its server.pem and
    // server.key to each server it starts. The ASSERT stops the suite's setup when the
    // certificates cannot be made.
    static void SetUpTestSuite() {
        pki_ = new QTemporaryDir();
        ASSERT_TRUE(norvi::test::makeTrustedTestPki(pki_->path()));
    }
    static void TearDownTestSuite() { delete pki_; }

    void SetUp() override {
        waitTask(env_.services().appInfo().init());
        waitTask(service().init());
    }

    // Runs after each test of this fixture, so a test that never starts a fetch fails here for
    // want of the opening log line. The secrets are searched for in everything the environment
    // logged, which covers the failing requests as well as the successful one.
    void TearDown() override {
        const QByteArray log = env_.logFiles();
        EXPECT_THAT(log.toStdString(), HasSubstr("[ApiSingboxService] 开始重新请求用户信息..."));
        for (const QByteArray& secret : {kPassword.toUtf8(), kUserId, kPsk1, kPsk2}) {
            EXPECT_FALSE(log.contains(secret)) << "secret in the log: " << secret.toStdString();
        }
    }

    ApiSingboxService& service() { return env_.services().apiSingbox(); }
    // A fetch with the stored account, as the account flows start it.
    QCoro::Task<void> fetch() {
        // The setup object is a local of the coroutine and so stays alive in its frame until
        // refreshProfile has finished.
        AccountSetup account = env_.accountSetup();
        co_await account.refreshProfile();
    }

    // The server is always started with kPassword, while the password argument is only what the
    // client's settings receive. Passing a different one therefore produces a refused login
    // without changing the server.
    void startServer(const QStringList& extra, const char* profile = "profile.json",
                     const QString& password = kPassword) {
        ASSERT_TRUE(server_.start(QStringList{"--profile", fixture(profile), "--username", kUser,
                                              "--password", kPassword, "--cert", pki_->path() + "/server.pem",
                                              "--key", pki_->path() + "/server.key"} +
                                  extra));
        // The settings are saved after the start because the URL is asked from the running server;
        // fetch then works from these stored settings.
        waitTask(env_.services().appConfig().saveConfig(kUser, password, false, server_.httpsUrl()));
    }

    StoreTestEnvironment env_;
    // Declared after the environment, so the server is destroyed before the environment the
    // services live in.
    DemoAccountServer server_;
    static inline QTemporaryDir* pki_ = nullptr;
};

TEST_F(ApiSingboxServiceRequestTest, StoresTheFetchedProfile) {
    startServer({});
    waitTask(fetch());

    EXPECT_EQ(service().userId().toUtf8(), kUserId);
    EXPECT_EQ(service().userFlow(), QStringLiteral("XTLS-RPRX-VISION"));
    EXPECT_EQ(service().expirationTime(), QStringLiteral("2099-12-31 23:59:59"));
    EXPECT_EQ(service().dns(), (std::vector<std::string>{"tcp://8.8.8.8", "223.5.5.5"}));
    const auto servers = service().servers();
    // ASSERT rather than EXPECT, because the lines below index into the list and would read past
    // its end if it were shorter.
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[1].address, "203.0.113.7");
    ASSERT_TRUE(servers[0].qelpoConfig && servers[0].qelpoConfig->psk);
    EXPECT_EQ(*servers[0].qelpoConfig->psk, kPsk1.toStdString());
    EXPECT_EQ(service().rules().defaultAction, "proxy");
    EXPECT_TRUE(service().isSingboxConfigComplete());
    EXPECT_FALSE(service().isConfigExpired());

    const std::string log = env_.logFiles().toStdString();
    for (const char* line : {"[ApiSingboxService] 收到API响应，开始转换数据模型...",
                             "[ApiSingboxService] 数据模型转换完成，开始保存到本地...",
                             "[ApiSingboxService] 用户信息保存完成"}) {
        EXPECT_THAT(log, HasSubstr(line));
    }
}

TEST_F(ApiSingboxServiceRequestTest, FailedRequestKeepsTheStoredProfile) {
    // Only the user id and the servers are given, which is why these two are the keys that must be
    // present in the file when it is compared at the end.
    const ApiSingboxConfigModel earlier{
        .userId = "earlier-id", .servers = std::vector<ServerModel>{{.address = "old.example", .port = 443}}};
    waitTask(service().saveSingboxConfig(earlier));
    QFile ini(env_.iniFile());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray storedBefore = ini.readAll();
    ini.close();

    // The options go to the server and the password to the client's settings. The expected text is
    // only the beginning of the error text, so details that follow it may vary.
    struct Case {
        const char* name;
        QStringList options;
        const char* profile;
        QString password;
        const char* expected;
    };
    for (const Case& c : {
             Case{"status 500",
                  {"--status", "500"},
                  "profile.json",
                  kPassword,
                  "HTTP请求失败: 服务器返回状态码 500"},
             Case{"refused",
                  {},
                  "profile.json",
                  QStringLiteral("wrong"),
                  "Exception: 请求失败-用户名或密码错误"},
             Case{"undecipherable", {"--undecipherable"}, "profile.json", kPassword, "Exception: 解密失败: "},
             Case{"servers not a list",
                  {},
                  "profile_servers_not_list.json",
                  kPassword,
                  "[json.exception.type_error"},
         }) {
        // Each case needs its own server options, so the server of the previous round is stopped
        // first. The environment is kept, and with it the stored profile and the growing log.
        server_.stop();
        startServer(c.options, c.profile, c.password);
        try {
            waitTask(fetch());
            ADD_FAILURE() << c.name << ": expected a failure";
        } catch (const std::exception& error) {
            EXPECT_THAT(errorText(error).toStdString(), StartsWith(c.expected)) << c.name;
            // The log accumulates over all the cases, so the count of one below also requires that
            // no two cases raise the same message.
            EXPECT_THAT(env_.logFiles().toStdString(),
                        HasSubstr("[ApiSingboxService] 请求用户信息失败: " + errorText(error).toStdString()));
            // Logged once, where it is handled; the client below only raises it.
            EXPECT_EQ(occurrences(env_.logFiles().toStdString(), errorMessage(error).toStdString()), 1u)
                << c.name;
        }
        // Checked after each case, so a failure that damages the profile is reported under the
        // name of the case that caused it.
        EXPECT_EQ(service().userId(), QStringLiteral("earlier-id")) << c.name;
        ASSERT_EQ(service().servers().size(), 1u) << c.name;
        EXPECT_EQ(service().servers()[0].address, "old.example") << c.name;
    }
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray storedAfter = ini.readAll();
    // Only the settings saved between the attempts may differ; the profile keys are untouched.
    for (const char* key :
         {"userId=", "servers=", "dns=", "rules=", "expirationTime=", "userFlow=", "singboxConfig="}) {
        // The leading newline ties the match to the start of a line, so the key's text inside
        // another value is not taken for the key. A missing key gives an empty result.
        const auto lineOf = [key](const QByteArray& text) {
            const qsizetype at = text.indexOf(QByteArray("\n") + key);
            return at < 0 ? QByteArray() : text.mid(at, text.indexOf('\n', at + 1) - at);
        };
        EXPECT_EQ(lineOf(storedAfter), lineOf(storedBefore)) << key;
        // Two missing keys would compare as equal, so the keys that were really saved must also be
        // found. The string_view makes this a comparison of text instead of pointers.
        if (std::string_view(key) == "userId=" || std::string_view(key) == "servers=") {
            EXPECT_FALSE(lineOf(storedBefore).isEmpty())
                << key << " not found in " << storedBefore.toStdString();
        }
    }
    // This line comes from the last case, whose profile has servers that are not a list.
    EXPECT_THAT(env_.logFiles().toStdString(), HasSubstr("  - 服务器数量: 非列表类型"));
}

}  // namespace
