// The application's start-up: the order of its log lines, a store that cannot be opened, the
// first frame and the permission probe two real seconds after it.
#include "app/startup_sequence.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <memory>

#include <gtest/gtest.h>

#include "app/norvi_app.h"
#include "app/services/vpn_service.h"
#include "app/utils/main_thread_poster.h"
#include "tests/support/store_test_environment.h"

using namespace std::chrono_literals;
using norvi::channel::Messenger;

namespace {

// The connection controller is the program's one, built at the first frame; nothing answers its
// status query on the services' messenger, which it reads as "not running".
class StartupSequenceTest : public ::testing::Test {
protected:
    // Runs the start-up the way the window does: the root is shown when handed over.
    void start() {
        waitTask(StartupSequence::run(env_.services(), messenger_, [this](NorviApp* app) {
            app_.reset(app);
            QObject::connect(app, &NorviApp::firstFrame, app, [this] { sinceFirstFrame_.start(); });
            app->resize(420, 768);
            app->show();
        }));
        ASSERT_NE(app_, nullptr);
    }

    // Position of `line` in the log, failing the test when it is missing.
    qsizetype at(const char* line) {
        const qsizetype index = env_.logFiles().indexOf(line);
        EXPECT_GE(index, 0) << "missing: " << line;
        return index;
    }

    bool waitForLine(const char* line, std::chrono::milliseconds limit) {
        QElapsedTimer clock;
        clock.start();
        while (!env_.logFiles().contains(line)) {
            if (clock.elapsed() > limit.count()) return false;
            QTest::qWait(20);
        }
        return true;
    }

    StoreTestEnvironment env_;
    Messenger messenger_{MainThreadPoster()};
    std::unique_ptr<NorviApp> app_;
    QElapsedTimer sinceFirstFrame_;
};

TEST_F(StartupSequenceTest, FailingPreferencesStoreIsLoggedAndTheAppRunsAnyway) {
    // A folder where the preferences file belongs cannot be read as one.
    ASSERT_TRUE(QDir().mkpath(env_.iniFile()));
    start();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(app_.get()));
    ASSERT_TRUE(waitForLine("[Main] VPN服务初始化完成", 5s));
    EXPECT_TRUE(app_->firstFrameDrawn());
    EXPECT_LT(at("[Main] 服务初始化失败"), at("[Main] 开始运行应用"));
    EXPECT_FALSE(env_.logFiles().contains("[Main] 所有服务初始化完成"));
}

TEST_F(StartupSequenceTest, LinesInOrderAndTheProbeOnceTwoSecondsAfterTheFirstFrame) {
    start();
    ASSERT_TRUE(waitForLine("[Main] VPN服务初始化完成", 5s));
    ASSERT_TRUE(sinceFirstFrame_.isValid());
    EXPECT_FALSE(env_.logFiles().contains("[Main] 启动后VPN权限检查结果"));

    ASSERT_TRUE(waitForLine("[Main] 启动后VPN权限检查结果: {hasPermission: true}", 10s));
    EXPECT_GE(sinceFirstFrame_.elapsed(), 2000);
    QTest::qWait(500);
    EXPECT_EQ(env_.logFiles().count("[Main] 启动后VPN权限检查结果"), 1);

    const qsizetype allDone = at("[Main] 所有服务初始化完成");
    for (const char* store : {"[Main] AppInfoService初始化完成", "[Main] AppConfigService初始化完成",
                              "[Main] ApiSingboxService初始化完成"}) {
        EXPECT_LT(at("LoggerService初始化成功"), at(store)) << store;
        EXPECT_LT(at(store), allDone) << store;
    }
    EXPECT_LT(allDone, at("[Main] 开始运行应用"));
    EXPECT_LT(at("[Main] 开始运行应用"), at("[Main] VPN服务初始化完成"));
    EXPECT_LT(at("[Main] VPN服务初始化完成"), at("[Main] 启动后VPN权限检查结果"));
    EXPECT_FALSE(env_.logFiles().contains("[Main] 服务初始化失败"));
}

}  // namespace
