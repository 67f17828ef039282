// The detect tab where the window may not show pages itself (as root the browser engine would run
// without its sandbox): no view and no engine library, the compatibility screen that offers the
// chosen site in the desktop's browser instead. The same page where pages are allowed asks for
// the view's library. The decision is forced here; on the offscreen platform.
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>

#include "app/components/app_font.h"
#include "app/components/bottom_sheet.h"
#include "app/components/detect_site.h"
#include "app/components/page_stack.h"
#include "app/components/short_message.h"
#include "app/pages/detect_page.h"
#include "app/services/vpn_service.h"
#include "app/utils/errors.h"
#include "tests/app/support/scripted_host.h"
#include "tests/support/screenshot.h"
#include "tests/support/spin_until.h"
#include "tests/support/store_test_environment.h"
#include "tests/support/url_recorder.h"

namespace {

using norvi::test::UrlRecorder;

using norvi::test::spinUntil;

struct Case {
    const char* name;
    bool pagesAllowed;
    int libraryLoads;     // how often the page asked for the view's library
    const char* message;  // what the compatibility screen says
    bool installAdvice;   // whether it advises installing the engine
};

class DetectPageRights : public ::testing::TestWithParam<Case> {};

TEST_P(DetectPageRights, DecideWhetherTheWindowLoadsAPageOrOffersTheBrowser) {
    const Case& c = GetParam();
    QApplication::setFont(AppFont::withChineseFamily(QApplication::font()));  // as the program does
    ScriptedHost host;
    host.running = true;
    StoreTestEnvironment env{host.options()};
    VpnService& vpn = host.makeController(env.services());
    ASSERT_TRUE(spinUntil([&] { return vpn.isConnected(); }));

    int loads = 0;
    // The view's library as an install without it: no engine starts in this test either way.
    const DetectPage::ModuleLoader loader = [&loads]() -> const DetectWebViewModule::Entry& {
        ++loads;
        throw AppException(QStringLiteral("网页组件加载失败: libnorvi_webview.so not found"));
    };
    const DetectSiteList sites = DetectSiteList::fromBuildSettings();
    PageStack stack;
    auto* page = new DetectPage(vpn, sites, loader, [&c] { return c.pagesAllowed; });
    stack.setRootPage(page);
    page->setIsVisible(true);
    stack.resize(420, 720);
    stack.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stack));

    auto* screen = page->findChild<QWidget*>(QStringLiteral("compatibilityErrorScreen"));
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(spinUntil([&] { return screen->isVisible(); }));
    EXPECT_EQ(page->webView(), nullptr);
    EXPECT_EQ(loads, c.libraryLoads);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("errorMessage"))->text(), QString::fromUtf8(c.message));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("errorAdvice"))->isVisible(), c.installAdvice);
    saveWindowScreenshot(&stack, QStringLiteral("detect_page_%1").arg(QString::fromLatin1(c.name)));

    // Leaving the tab and coming back asks for nothing more.
    page->setIsVisible(false);
    page->setIsVisible(true);
    EXPECT_EQ(loads, c.libraryLoads);
    EXPECT_EQ(page->webView(), nullptr);

    // The offer opens the chosen site in the desktop's browser.
    QTest::mouseClick(page->findChild<QWidget*>(QStringLiteral("siteSelectIcon")), Qt::LeftButton);
    BottomSheet* sheet = BottomSheet::current(page);
    ASSERT_NE(sheet, nullptr);
    auto* row = sheet->findChild<QWidget*>(QStringLiteral("siteRow_ipinfo"));
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    ASSERT_TRUE(spinUntil([&] { return BottomSheet::current(page) == nullptr; }));
    UrlRecorder browser;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "openUrl");
    auto* open = page->findChild<QPushButton*>(QStringLiteral("openExternallyButton"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), QStringLiteral("使用本地浏览器打开"));
    QTest::mouseClick(open, Qt::LeftButton, {}, open->rect().center());
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(browser.urls, QList<QUrl>{QUrl(sites.url(DetectSite::ipinfo))});
    ASSERT_NE(ShortMessage::current(page), nullptr);
    EXPECT_EQ(ShortMessage::current(page)->text(), QStringLiteral("已使用本地浏览器中打开网页"));
    EXPECT_EQ(loads, c.libraryLoads);
}

INSTANTIATE_TEST_SUITE_P(
    Rights, DetectPageRights,
    ::testing::Values(Case{"as_root", false, 0, "以root身份运行时不在窗口内显示网页，请使用本地浏览器打开",
                           false},
                      Case{"without_view_library", true, 1, "WebView不兼容当前设备", true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
