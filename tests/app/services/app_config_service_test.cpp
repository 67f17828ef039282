#include "app/services/app_config_service.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "app/services/preferences_store.h"
#include "host/platform/data_protection.h"
#include "norvi_settings.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/store_test_environment.h"
#include "tests/support/wait_task.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class AppConfigServiceTest : public ::testing::Test {
protected:
    // A service as a fresh process would see it: opened on the temporary store.
    AppConfigService opened() {
        AppConfigService service{env_.services().preferences()};
        waitTask(service.init());
        return service;
    }
    // Writes a raw value the way an earlier version or a hand edit would have left it.
    void writeRaw(const QString& key, const QVariant& value) {
        QSettings raw(env_.iniFile(), QSettings::IniFormat);
        raw.setValue(key, value);
        raw.sync();
        env_.restart();  // a new start reads the file afresh
    }

    StoreTestEnvironment env_;
};

TEST_F(AppConfigServiceTest, FreshProfileDefaults) {
    AppConfigService closed{env_.services().preferences()};
    waitTask(closed.setUsername("ignored"));  // no store yet: nothing is written
    AppConfigService fresh = opened();
    for (AppConfigService* service : {&closed, &fresh}) {
        EXPECT_EQ(service->apiUrl(), QString::fromUtf8(norvi::settings::kDefaultApiUrl));
        EXPECT_EQ(service->username(), "");
        EXPECT_EQ(service->password(), "");
        EXPECT_FALSE(service->enableIpv6());
        EXPECT_FALSE(service->isConfigComplete());
    }
    EXPECT_FALSE(QSettings(env_.iniFile(), QSettings::IniFormat).contains("username"));
}

TEST_F(AppConfigServiceTest, SaveWithoutApiUrlKeepsTheStoredUrl) {
    AppConfigService service{env_.services().preferences()};  // not opened: saveConfig opens the store itself
    waitTask(service.saveConfig("alice", "pw", true, QString("https://api.one.example")));
    StdoutCapture capture;
    waitTask(service.saveConfig("bob", "pw2", false));
    const std::string log = capture.text();

    const AppConfigService reread = opened();
    EXPECT_EQ(reread.apiUrl(), "https://api.one.example");
    EXPECT_EQ(reread.username(), "bob");
    EXPECT_EQ(reread.password(), "pw2");
    EXPECT_FALSE(reread.enableIpv6());
    EXPECT_THAT(log, HasSubstr("    - apiUrl: 未提供"));
    EXPECT_THAT(log, HasSubstr("  - apiUrl: https://api.one.example"));
    EXPECT_THAT(log, HasSubstr("  - enableIpv6: false"));
}

TEST_F(AppConfigServiceTest, UserNameOfSpacesCountsAsSet) {
    AppConfigService service = opened();
    waitTask(service.saveConfig("   ", "pw", false));
    EXPECT_EQ(service.username(), "   ");
    EXPECT_TRUE(service.isConfigComplete());
    waitTask(service.setPassword(""));
    EXPECT_FALSE(service.isConfigComplete());
}

TEST_F(AppConfigServiceTest, PasswordIsNeverInTheClearAndLoggedOnlyAsItsLength) {
    const QString password = "s3cr3t";
    AppConfigService service = opened();
    StdoutCapture capture;
    waitTask(service.saveConfig("alice", password, false));
    const std::string log = capture.text();

    EXPECT_THAT(log, HasSubstr("[AppConfigService] 开始保存基础配置..."));
    EXPECT_THAT(log, HasSubstr("    - password: 已提供(6位)"));
    EXPECT_THAT(log, HasSubstr("  - password: 已保存(6位)"));
    EXPECT_THAT(log, HasSubstr("  - 配置完整性: true"));
    EXPECT_THAT(log, Not(HasSubstr(password.toStdString())));
    EXPECT_THAT(env_.logFiles().toStdString(), HasSubstr("  - password: 已保存(6位)"));
    EXPECT_EQ(env_.filesContaining(password.toUtf8()), QStringList());
    EXPECT_EQ(env_.filesContaining(password.toUtf8().toBase64()), QStringList());

    EXPECT_TRUE(QSettings(env_.iniFile(), QSettings::IniFormat)
                    .value("password")
                    .toString()
                    .startsWith("protected:v1:"));
    EXPECT_EQ(opened().password(), password);
#ifndef _WIN32  // Windows keeps the preferences in the user's registry, guarded by its ACL
    EXPECT_EQ(QFile::permissions(env_.iniFile()) & (QFile::ReadOther | QFile::ReadGroup), 0);
#endif
}

TEST_F(AppConfigServiceTest, PlainPasswordFromEarlierReadsBackAndIsProtectedAtNextSave) {
    writeRaw("password", "old plain pw");
    AppConfigService service = opened();
    EXPECT_EQ(service.password(), "old plain pw");
    waitTask(service.saveConfig(service.username(), service.password(), service.enableIpv6()));
    EXPECT_EQ(service.password(), "old plain pw");
    EXPECT_EQ(env_.filesContaining("old plain pw"), QStringList());
}

#ifndef _WIN32  // DPAPI keeps Windows' key; the key file is the Linux form
TEST_F(AppConfigServiceTest, LostKeyReadsAsEmptyPassword) {
    AppConfigService service = opened();
    waitTask(service.saveConfig("alice", "pw", false));
    ASSERT_TRUE(QFile::remove(env_.keyFile()));
    StdoutCapture capture;
    EXPECT_EQ(service.password(), "");
    EXPECT_FALSE(service.isConfigComplete());
    EXPECT_THAT(capture.text(), HasSubstr("[AppConfigService] 无法解密已保存的密码"));

    writeRaw("password", "protected:v1:***");  // damaged text after the prefix
    EXPECT_EQ(opened().password(), "");
}
#endif

TEST_F(AppConfigServiceTest, FailedWriteIsLoggedAndReachesTheCaller) {
    AppConfigService service = opened();
    // A file where the store's folder should be: nothing can be written.
    const QString folder = env_.configDir() + "/Norvi";
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    StdoutCapture capture;
    EXPECT_THROW(waitTask(service.saveConfig("alice", "pw", false)), PreferencesError);
    const std::string log = capture.text();
    EXPECT_THAT(log, HasSubstr("[AppConfigService] 保存基础配置失败:"));
    EXPECT_THAT(log, HasSubstr("  - 错误类型: PreferencesError"));
    EXPECT_THAT(log, Not(HasSubstr("基础配置保存完成")));

    // Once the obstacle is gone, the next save goes through.
    ASSERT_TRUE(QFile::remove(folder));
    waitTask(service.saveConfig("alice", "pw", false));
    EXPECT_EQ(QSettings(env_.iniFile(), QSettings::IniFormat).value("username"), "alice");
}

// Screens ask on every redraw whether the settings are complete: the password is unprotected
// once per stored form, and a save (an import goes the same way) or a clear answers afresh.
TEST_F(AppConfigServiceTest, CompletenessIsLearntOncePerStoredPassword) {
    int unprotects = 0;
    AppConfigService service{env_.services().preferences(), [&](std::string_view blob) {
                                 ++unprotects;
                                 return norvi::platform::UnprotectForCurrentUser(blob);
                             }};
    waitTask(service.init());
    waitTask(service.saveConfig("alice", "pw", false));  // its log line reads the password once
    for (int redraw = 0; redraw < 20; ++redraw) EXPECT_TRUE(service.isConfigComplete());
    EXPECT_EQ(unprotects, 1);

    waitTask(service.saveConfig("alice", "", false));  // cleared
    EXPECT_FALSE(service.isConfigComplete());
    unprotects = 0;
    waitTask(service.saveConfig("alice", "pw2", false));
    for (int redraw = 0; redraw < 20; ++redraw) EXPECT_TRUE(service.isConfigComplete());
    EXPECT_EQ(unprotects, 1);

    waitTask(service.setPassword(""));
    EXPECT_FALSE(service.isConfigComplete());
    waitTask(service.setUsername(""));
    waitTask(service.setPassword("pw3"));
    EXPECT_FALSE(service.isConfigComplete()) << "no user name";
    waitTask(service.setUsername("bob"));
    EXPECT_TRUE(service.isConfigComplete());
}

TEST_F(AppConfigServiceTest, WrongStoredTypeIsATypeError) {
    writeRaw("enable_ipv6", "maybe");
    writeRaw("username", QStringList{"a", "b"});
    const AppConfigService service = opened();
    EXPECT_THROW((void)service.enableIpv6(), PreferencesTypeError);
    EXPECT_THROW((void)service.username(), PreferencesTypeError);
}

}  // namespace
