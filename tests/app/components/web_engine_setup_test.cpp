// What the program entry prepares for the web engine before the application object exists.
#include "app/components/web_engine_setup.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <unistd.h>

#include <gmock/gmock.h>

namespace {

// As at the program's start: the user's own flag is already set, then the entry prepares.
const bool kPrepared = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--user-flag");
    qunsetenv("QT_QUICK_BACKEND");
    WebEngineSetup::prepareBeforeApplication();
    return true;
}();

TEST(WebEngineSetup, SandboxOnlyOffForRootAndTheUsersFlagsKept) {
    ASSERT_TRUE(kPrepared);
    const QStringList flags = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(QLatin1Char(' '));
    EXPECT_EQ(flags.contains(QStringLiteral("--no-sandbox")), ::geteuid() == 0);
    EXPECT_EQ(flags.contains(QStringLiteral("--no-zygote")), ::geteuid() == 0);
    EXPECT_EQ(flags.contains(QStringLiteral("--disable-gpu")), !WebEngineSetup::hasGpuDevice());
    EXPECT_EQ(flags.last(), QStringLiteral("--user-flag"));
    EXPECT_EQ(qEnvironmentVariable("QT_QUICK_BACKEND") == QStringLiteral("software"),
              !WebEngineSetup::hasGpuDevice());
    // The shared GL context comes with the application only when the engine renders with a GPU;
    // otherwise the attribute is set when the engine's library is loaded.
    EXPECT_EQ(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts), WebEngineSetup::hasGpuDevice());
    WebEngineSetup::prepareLateLoad();
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
}

TEST(WebEngineSetup, EngineReportAndPageConsoleAreQuiet) {
    ASSERT_TRUE(kPrepared);
    EXPECT_FALSE(QLoggingCategory("qt.webenginecontext").isInfoEnabled());
    EXPECT_TRUE(QLoggingCategory("qt.webenginecontext").isWarningEnabled());
    EXPECT_FALSE(QLoggingCategory("js").isInfoEnabled());
    EXPECT_FALSE(QLoggingCategory("js").isWarningEnabled());
    EXPECT_TRUE(QLoggingCategory("qt.network").isWarningEnabled());
}

}  // namespace
