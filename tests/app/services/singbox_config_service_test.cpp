/*
 * Runs the configuration service on real stores and checks what a refresh leaves behind: the
 * written data/config.json, the remembered path, the log lines and the control API read from the
 * file. The fixture initialises the profile and settings stores and saves a minimal profile, so a
 * refresh has something to write. Tests change a store first and refresh afterwards, because the
 * file shows the stores as they were at the refresh.
 */
#include "app/services/singbox_config_service.h"

#include <QDir>
#include <QFile>
#include <optional>

#include <gmock/gmock.h>

#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/utils/app_paths.h"
#include "tests/app/singbox_config/singbox_test_support.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/store_test_environment.h"
#include "tests/support/wait_task.h"

namespace {

class SingboxConfigServiceTest : public testing::Test {
protected:
    // Both stores are initialised before the profile is saved; a test that needs a fuller profile
    // saves it over this one.
    void SetUp() override {
        waitTask(env_.services().apiSingbox().init());
        waitTask(env_.services().appConfig().init());
        waitTask(env_.services().apiSingbox().saveSingboxConfig(singbox_test::minimalProfile()));
    }
    SingboxConfigService& service() { return env_.services().singboxConfig(); }
    QString refresh() { return waitTask(service().refreshConfigFile()); }

    StoreTestEnvironment env_;
};

TEST_F(SingboxConfigServiceTest, RefreshWritesTheStoredProfileAndRemembersThePath) {
    waitTask(env_.services().apiSingbox().saveSingboxConfig(singbox_test::fullProfile()));
    waitTask(env_.services().appConfig().setEnableIpv6(true));

    // Capturing starts after the saves and is read right after the refresh, so only output from
    // that span is searched.
    StdoutCapture log;
    const QString path = refresh();
    const std::string lines = log.text();

    EXPECT_EQ(path, env_.installDir() + "/data/config.json");
    EXPECT_EQ(service().cachedConfigPath(), path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(singbox_test::normalizedDocument(file.readAll(), env_.installDir()).toStdString(),
              singbox_test::goldenDocument().toStdString());

    EXPECT_THAT(lines, testing::HasSubstr("[SingboxConfigService] 强制刷新配置文件..."));
    EXPECT_THAT(lines, testing::HasSubstr("[SingboxConfigService] 配置文件刷新完成: " + path.toStdString()));
    // Only files under a logs folder count here; the user id may well stand in other files, such
    // as the stored profile.
    EXPECT_TRUE(
        env_.filesContaining(QByteArray::fromStdString(singbox_test::kUserId)).filter("/logs/").isEmpty())
        << "the tunnel credential reached a log file";
}

TEST_F(SingboxConfigServiceTest, RefreshReadsTheIpv6SettingEachTime) {
    // The order matters: after the pass with true the file holds the address, so the pass with
    // false proves that it was written anew.
    for (const bool enabled : {true, false}) {
        waitTask(env_.services().appConfig().setEnableIpv6(enabled));
        QFile file(refresh());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().contains("fdfe:dcba:9876::1/126"), enabled);
    }
}

TEST_F(SingboxConfigServiceTest, FailedRefreshLeavesNoRememberedPath) {
    // A successful refresh comes first, so that there is a remembered path to lose; otherwise the
    // last check would hold trivially.
    refresh();
    ASSERT_FALSE(service().cachedConfigPath().isEmpty());

    // A directory in the file's place: the file cannot be written.
    const QString path = env_.installDir() + "/data/config.json";
    // The file has to go first, as mkpath cannot create a directory where a file of that name
    // exists.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_THROW(refresh(), std::exception);
    ASSERT_TRUE(QDir(path).removeRecursively());
    EXPECT_TRUE(service().cachedConfigPath().isEmpty());
}

// The control API is read from the file once per write: a change made behind the writer's back
// is not picked up per request, the next written configuration is.
TEST_F(SingboxConfigServiceTest, ControlApiIsTheOneOfTheLastWrittenFile) {
    // Asks for a new controller secret with each write; the inequality of the two secrets at the
    // end rests on this.
    const auto writeFresh = [this] {
        SingboxSectionBuilders builders = service().sectionsFromStores();
        builders.freshControllerSecret = true;
        return waitTask(service().refreshConfigFile(std::move(builders)));
    };
    const QString path = writeFresh();
    const std::optional<ControlApi> first = service().controlApi().current();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first, ControlApi::fromConfigFile(path));
    EXPECT_EQ(first->controller(), QStringLiteral("127.0.0.1:%1").arg(kControlApiPort));

    // WriteOnly truncates the file, so it now names port 1 and another secret without the service
    // having taken part.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:1","secret":"by-hand"}}})");
    file.close();
    EXPECT_EQ(service().controlApi().current(), first);

    // Writing through the service replaces the hand-made content and makes the source give the new
    // file's values.
    writeFresh();
    const std::optional<ControlApi> second = service().controlApi().current();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second, ControlApi::fromConfigFile(path));
    EXPECT_NE(second->secret(), first->secret());
}

TEST_F(SingboxConfigServiceTest, ClearCacheForgetsThePath) {
    // Gives clearCache a remembered path to forget.
    refresh();
    StdoutCapture log;
    service().clearCache();
    EXPECT_THAT(log.text(), testing::HasSubstr("[SingboxConfigService] 清除配置文件缓存"));
    EXPECT_TRUE(service().cachedConfigPath().isEmpty());
}

}  // namespace
