// The detect tab of a Windows build made without a browser engine (the mingw build): with the
// tunnel up, the page's own view loader fails and the compatibility screen offers the browser.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>

#include "app/components/app_font.h"
#include "app/components/detect_site.h"
#include "app/components/page_stack.h"
#include "app/pages/detect_page.h"
#include "app/services/vpn_service.h"
#include "tests/app/support/scripted_host.h"
#include "tests/support/screenshot.h"
#include "tests/support/spin_until.h"
#include "tests/support/store_test_environment.h"

namespace {

using norvi::test::spinUntil;

TEST(DetectPageWithoutEngine, ConnectedShowsTheCompatibilityScreenWithTheWindowsAdvice) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("windows"));
    QApplication::setFont(AppFont::withChineseFamily(QApplication::font()));  // as the program does
    ScriptedHost host;
    // Set before the controller is made, so that its status query finds the tunnel already up. The
    // page is built once that has arrived, and no connect has to be played through.
    host.running = true;
    StoreTestEnvironment env{host.options()};
    VpnService& vpn = host.makeController(env.services());
    ASSERT_TRUE(spinUntil([&] { return vpn.isConnected(); }));

    // Declared after env, so the window and its page are destroyed before the services that the
    // page refers to.
    PageStack stack;
    // No loader is passed, unlike in the cases that replace it: the failure has to come from the
    // page's own default.
    auto* page = new DetectPage(vpn, DetectSiteList::fromBuildSettings());
    stack.setRootPage(page);
    page->setIsVisible(true);
    stack.resize(420, 720);
    stack.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stack));

    // This first lookup mainly fixes the variable's type and may give null. The wait repeats the
    // search each time round, because the screen may be created later than this line.
    auto* screen = page->findChild<QWidget*>(QStringLiteral("compatibilityErrorScreen"));
    ASSERT_TRUE(spinUntil([&] {
        screen = page->findChild<QWidget*>(QStringLiteral("compatibilityErrorScreen"));
        return screen && screen->isVisible();
    }));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("errorHeading"))->text(),
              QStringLiteral("WebView兼容性问题"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("errorMessage"))->text(),
              QStringLiteral("WebView不兼容当前设备"));
    // Just the part naming the runtime is compared, which leaves the rest of the advice free to be
    // reworded.
    EXPECT_THAT(page->findChild<QLabel*>(QStringLiteral("errorAdvice"))->text().toStdString(),
                ::testing::HasSubstr("WebView2 Runtime"));
    for (const char* button : {"openExternallyButton", "forceRetryButton"}) {
        auto* found = page->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(found, nullptr) << button;
        EXPECT_TRUE(found->isVisible()) << button;
    }
    saveWindowScreenshot(&stack, QStringLiteral("wine_detect_compatibility"));
    // Counted after the screen has shown: one failed load leaves exactly one line, however often
    // the page was refreshed meanwhile.
    const QStringList failures = QString::fromUtf8(env.logFiles())
                                     .split('\n', Qt::SkipEmptyParts)
                                     .filter(QStringLiteral("[DetectPage] 网页组件加载失败"));
    EXPECT_EQ(failures.size(), 1);
}

}  // namespace
