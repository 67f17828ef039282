// The detect web view with the real browser engine under Xvfb, against pages served on loopback.
#include "app/components/detect_webview.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <csignal>
#include <memory>

#include <gmock/gmock.h>

#include "app/components/detect_webview_navigation.h"
#include "app/components/short_message.h"
#include "app/components/web_engine_setup.h"
#include "app/components/webview_error_screen.h"
#include "tests/app/support/engine_processes.h"
#include "tests/app/support/event_loop_wait.h"
#include "tests/app/support/local_site_server.h"
#include "tests/support/screenshot.h"
#include "tests/support/store_test_environment.h"
#include "tests/support/url_recorder.h"

namespace {

using norvi::test::UrlRecorder;

// The engine reads its settings when the QApplication is made, before any test runs.
const bool kEnginePrepared = (WebEngineSetup::prepareBeforeApplication(), true);

// Upper bound in milliseconds for waits that include a page load. The waits end as soon as their
// condition holds, so a large value costs time only when a test fails.
constexpr int kLoadLimit = 30000;

// Gives each test its own log environment, loopback server, site list and window. The usual order
// is to adjust server_ or sites_, call open(), wait for a screen or a finished load, and then
// compare the requests and log lines that were recorded.
class DetectWebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kEnginePrepared);
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
            << "the engine's tests run under Xvfb";
        // Points the three sites at the loopback server, so that loading one leaves a request the
        // tests can count.
        sites_ = DetectSiteList::fromBuildSettings()
                     .withUrl(DetectSite::whoer, server_.url(QStringLiteral("/whoer")))
                     .withUrl(DetectSite::ipinfo, server_.url(QStringLiteral("/ipinfo/what-is-my-ip")))
                     .withUrl(DetectSite::ping0, server_.url(QStringLiteral("/ping0")));
        window_.resize(420, 640);
        // The window owns this layout. The zero margins let the view fill the window from edge to
        // edge.
        new QVBoxLayout(&window_);
        window_.layout()->setContentsMargins(0, 0, 0, 0);
    }

    void TearDown() override {
        // view_ is null here when a test has already deleted the view or never opened one, and
        // deleting null does nothing.
        delete view_;
        // No render process may outlive its view, also between tests.
        EXPECT_TRUE(runUntil([] { return renderProcesses().isEmpty(); }, 10000));
    }

    // The site list is handed over at construction, so changes to sites_ must come before this
    // call. It returns once the window is exposed, without waiting for the page, which lets tests
    // observe or disturb the start sequence.
    DetectWebView* open(DetectSite site = DetectSite::whoer) {
        view_ = new DetectWebView(sites_, site, &window_);
        window_.layout()->addWidget(view_);
        window_.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
        return view_;
    }

    // Waits until the page shows the site and has finished loading it.
    bool waitLoaded(int limit = kLoadLimit) {
        // Both conditions are needed: the page screen is already up while the loading overlay
        // covers it, and isLoading() is also false on the compatibility error screen. Returns
        // false when the limit runs out.
        return runUntil(
            [this] { return view_->screen() == DetectWebView::Screen::page && !view_->isLoading(); }, limit);
    }

    // Reads the log files afresh on each call, so a list kept in a variable is a snapshot and
    // later lines need a new call.
    QStringList logLines() const {
        return QString::fromUtf8(env_.logFiles()).split('\n', Qt::SkipEmptyParts);
    }
    // Matches any part of a line, so callers can leave out variable parts such as the engine's
    // version number.
    bool logged(const QString& text) const { return !logLines().filter(text).isEmpty(); }

    static QList<EngineProcess> renderProcesses() {
        QList<EngineProcess> renderers;
        for (const EngineProcess& process : engineProcesses()) {
            // Without the sandbox nothing of the engine may remain; with it, only the zygotes.
            if (WebEngineSetup::runsWithoutSandbox() ||
                process.commandLine.contains(QStringLiteral("--type=renderer")))
                renderers << process;
        }
        return renderers;
    }

    template <typename T>
    T* child(QWidget* parent, const char* name) {
        // A missing child is recorded with EXPECT because ASSERT cannot be used in a function that
        // returns a value. The caller still gets null, so a wrong object name fails here first
        // with the name in the message.
        T* found = parent->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QWidget* screenWidget(DetectWebView::Screen screen) {
        switch (screen) {
            case DetectWebView::Screen::compatibilityError:
                return child<QWidget>(view_, "compatibilityErrorScreen");
            case DetectWebView::Screen::loadError: return child<QWidget>(view_, "loadErrorScreen");
            case DetectWebView::Screen::initialising: return child<QWidget>(view_, "webViewInitialising");
            // Leaves the switch for the shared return below, which also gives the compiler a
            // return on every path.
            case DetectWebView::Screen::page: break;
        }
        return child<QWidget>(view_, "webViewPageScreen");
    }

    // The ASSERTs end only this helper and not the calling test. The visibility check matters
    // because a synthetic click on a hidden button would not show that a user can reach it.
    void click(DetectWebView::Screen screen, const char* button) {
        QPushButton* target = child<QPushButton>(screenWidget(screen), button);
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isVisible()) << button;
        QTest::mouseClick(target, Qt::LeftButton);
    }

    // Declared first, so it is set up before the server and window and torn down after them.
    StoreTestEnvironment env_;
    LocalSiteServer server_;
    DetectSiteList sites_;
    QWidget window_;
    // The pointer clears itself when the view is destroyed, whether by a test, by TearDown or by
    // its parent window. That makes a second open() after a delete work without further
    // bookkeeping.
    QPointer<DetectWebView> view_;
};

// First in this file: the engine has not started in this process yet, so a missing helper would
// end the program if a page were created.
TEST_F(DetectWebViewTest, MissingHelperShowsTheCompatibilityScreenAndForcedRetryLoadsTheSite) {
    // Points Qt at a helper path that does not exist, which stands for an installation without the
    // engine's process. It has to be set before open(), because the view's check runs as part of
    // its start.
    qputenv("QTWEBENGINEPROCESS_PATH", "/nonexistent/norvi/QtWebEngineProcess");
    open();
    ASSERT_TRUE(
        runUntil([&] { return view_->screen() == DetectWebView::Screen::compatibilityError; }, 10000));
    EXPECT_EQ(view_->errorMessage().value_or(QString()), QStringLiteral("WebView不兼容当前设备"));
    // A null controller shows that the check failed before any page was created, which this test
    // relies on to keep the process alive.
    EXPECT_EQ(view_->webviewController(), nullptr);
    EXPECT_FALSE(view_->isLoading());
    QWidget* screen = screenWidget(DetectWebView::Screen::compatibilityError);
    EXPECT_EQ(child<QLabel>(screen, "errorHeading")->text(), QStringLiteral("WebView兼容性问题"));
    EXPECT_EQ(child<QLabel>(screen, "errorMessage")->text(), QStringLiteral("WebView不兼容当前设备"));
    // What is missing here, not the Windows runtime.
    EXPECT_EQ(child<QLabel>(screen, "errorAdvice")->text(),
              QStringLiteral("建议安装 Qt WebEngine 运行组件或使用系统浏览器打开网页\n"
                             "缺少：QtWebEngineProcess（软件包 libqt6webenginecore6-bin）"));
    saveScreenshot(&window_, QStringLiteral("webview_compatibility"));
    EXPECT_EQ(child<QPushButton>(screen, "openExternallyButton")->text(),
              QStringLiteral("使用本地浏览器打开"));
    EXPECT_EQ(child<QPushButton>(screen, "forceRetryButton")->text(), QStringLiteral("重新检测"));
    EXPECT_EQ(child<QPushButton>(screen, "copyButton")->text(), QStringLiteral("复制信息"));
    EXPECT_TRUE(logged(QStringLiteral("开始检测WebView兼容性...")));
    EXPECT_TRUE(logged(QStringLiteral("Qt WebEngine 运行组件 QtWebEngineProcess 未安装")));
    EXPECT_TRUE(logged(QStringLiteral("WebView兼容性检测失败，将使用fallback方案")));
    // Neither an engine process nor a request may exist yet, so the failed check must have stopped
    // the start sequence completely.
    EXPECT_TRUE(engineProcesses().isEmpty());
    EXPECT_TRUE(server_.requests().isEmpty());
    runFor(200);
    saveWindowScreenshot(view_, QStringLiteral("detect_webview_compatibility_error"));

    click(DetectWebView::Screen::compatibilityError, "copyButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("WebView不兼容当前设备"));
    ASSERT_NE(ShortMessage::current(view_), nullptr);
    EXPECT_EQ(ShortMessage::current(view_)->text(), QStringLiteral("错误信息已复制"));

    // The helper is back: a forced retry checks again and loads the site.
    qunsetenv("QTWEBENGINEPROCESS_PATH");
    click(DetectWebView::Screen::compatibilityError, "forceRetryButton");
    ASSERT_TRUE(waitLoaded());
    // Comparing the whole list proves that the retry loads the site exactly once and that nothing
    // was requested before it.
    EXPECT_EQ(server_.requests(), QStringList{QStringLiteral("/whoer")});
    EXPECT_TRUE(logged(QStringLiteral("Qt WebEngine Chromium 版本: ")));
    EXPECT_TRUE(logged(QStringLiteral("WebView兼容性检测通过，初始化WebView")));
}

TEST_F(DetectWebViewTest, OverlayShowsWhileTheSiteLoadsAndGoesWhenItHasLoaded) {
    // Holds back the answer for 2.5 seconds, so that the overlay stays up long enough to be
    // checked and captured.
    server_.setDelay(2500);
    open();
    // All three parts must agree: the page screen is chosen, the view says it is loading, and the
    // overlay widget is really visible.
    auto overlayShown = [&] {
        return view_->screen() == DetectWebView::Screen::page && view_->isLoading() &&
               view_->findChild<QWidget*>(QStringLiteral("webViewLoadingOverlay"))->isVisible();
    };
    // Holds because open() returns before the start sequence has moved on. A longer wait inside
    // open() would miss this screen.
    EXPECT_EQ(view_->screen(), DetectWebView::Screen::initialising);
    EXPECT_EQ(child<QLabel>(view_, "webViewInitialisingText")->text(),
              QStringLiteral("正在初始化WebView..."));
    saveWindowScreenshot(view_, QStringLiteral("detect_webview_initialising"));
    ASSERT_TRUE(runUntil(overlayShown, 10000));
    // Once the request has arrived, the overlay is checked again: it must stay until the answer
    // has loaded and not vanish when the request is sent.
    ASSERT_TRUE(runUntil([&] { return server_.count(QStringLiteral("/whoer")) == 1; }, 10000));
    EXPECT_TRUE(overlayShown());
    EXPECT_EQ(child<QLabel>(view_, "webViewLoadingOverlayText")->text(),
              QStringLiteral("正在加载检测站点..."));
    saveWindowScreenshot(view_, QStringLiteral("detect_webview_loading"));

    ASSERT_TRUE(waitLoaded());
    EXPECT_FALSE(view_->findChild<QWidget*>(QStringLiteral("webViewLoadingOverlay"))->isVisible());
    EXPECT_EQ(server_.requests(), QStringList{QStringLiteral("/whoer")});
    runFor(500);
    saveWindowScreenshot(view_, QStringLiteral("detect_webview_page"));

    // These texts must appear in this order, though other lines may stand between them. The third
    // is cut before the version number, which depends on the installed engine.
    const QStringList expected{
        QStringLiteral("首次初始化DetectWebView，页面可见，开始检测兼容性和自动加载"),
        QStringLiteral("开始检测WebView兼容性..."),
        QStringLiteral("Qt WebEngine Chromium 版本: "),
        QStringLiteral("WebView兼容性检测通过，初始化WebView"),
        QStringLiteral("页面URL变化: ") + server_.url(QStringLiteral("/whoer")),
    };
    const QStringList lines = logLines();
    // The search position only moves forward, so a text that occurs too early in the log is not
    // found again. Once one text is missing, the position stands at the end and the remaining ones
    // are reported as well.
    qsizetype at = 0;
    for (const QString& text : expected) {
        while (at < lines.size() && !lines[at].contains(text)) ++at;
        EXPECT_LT(at, lines.size()) << "missing or out of order: " << text.toStdString();
    }
}

// A change while the start sequence runs loads only the new site, once.
struct EarlyChangeCase {
    const char* name;
    bool afterControllerExists;  // else: before the view's first frame
};

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface. TestWithParam would bring in a second Test base.
class EarlySiteChangeTest : public DetectWebViewTest,
                            public ::testing::WithParamInterface<EarlyChangeCase> {};

TEST_P(EarlySiteChangeTest, LoadsOnlyTheNewSiteOnce) {
    open();
    if (GetParam().afterControllerExists) {
        // Waits for the moment when the page object exists but the server has not been asked for
        // anything, which is the later of the two points where a change can arrive.
        ASSERT_TRUE(runUntil([&] { return view_->webviewController() != nullptr; }, 10000));
    }
    // Guards the premise of the test: had the first site been requested already, the final
    // comparison would fail for a different reason.
    ASSERT_TRUE(server_.requests().isEmpty());
    view_->setSite(DetectSite::ipinfo);
    ASSERT_TRUE(waitLoaded());
    // Leaves time for a late second load to reach the server. Without this pause a duplicate
    // request could arrive after the check and go unnoticed.
    runFor(500);
    EXPECT_EQ(server_.requests(), QStringList{QStringLiteral("/ipinfo/what-is-my-ip")});
}

INSTANTIATE_TEST_SUITE_P(Moments, EarlySiteChangeTest,
                         ::testing::Values(EarlyChangeCase{"BeforeFirstFrame", false},
                                           EarlyChangeCase{"AfterPageCreated", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DetectWebViewTest, ChangeAfterLoadingLogsTheSwitchAndLoadsTheNewSite) {
    open();
    ASSERT_TRUE(waitLoaded());
    view_->setSite(DetectSite::ping0);
    // The message uses the sites' display names, not the loopback addresses that replaced their
    // URLs.
    EXPECT_TRUE(logged(QStringLiteral("检测网站变化，从 whoer.net 切换到 ping0.cc")));
    // The loading flag must be set within setSite. Otherwise waitLoaded() could return at once,
    // seeing the old page as finished.
    EXPECT_TRUE(view_->isLoading());
    ASSERT_TRUE(runUntil([&] { return server_.count(QStringLiteral("/ping0")) == 1; }, kLoadLimit));
    ASSERT_TRUE(waitLoaded());
    EXPECT_TRUE(logged(QStringLiteral("页面URL变化: ") + server_.url(QStringLiteral("/ping0"))));

    // The same site again changes nothing.
    const int lines = logLines().size();
    view_->setSite(DetectSite::ping0);
    runFor(500);
    EXPECT_EQ(server_.requests(), (QStringList{QStringLiteral("/whoer"), QStringLiteral("/ping0")}));
    // An unchanged line count shows that the repeated call is dropped before it logs anything, not
    // just before it loads.
    EXPECT_EQ(logLines().size(), lines);
}

TEST_F(DetectWebViewTest, ReleasingTheViewEndsItsRenderProcessAndANewViewStartsAgain) {
    open();
    ASSERT_TRUE(waitLoaded());
    // Makes the later check meaningful: there has to be a render process now for its disappearance
    // to prove anything.
    EXPECT_FALSE(renderProcesses().isEmpty());
    delete view_;
    EXPECT_TRUE(runUntil([] { return renderProcesses().isEmpty(); }, 5000));

    open();
    ASSERT_TRUE(waitLoaded());
    // Two requests mean that the second view loaded the site itself and did not take over the
    // first one's page.
    EXPECT_EQ(server_.count(QStringLiteral("/whoer")), 2);
    // The "first initialisation" line and the compatibility check belong to each view and not to
    // the process, so two views write each of them twice.
    EXPECT_EQ(logLines().filter(QStringLiteral("首次初始化DetectWebView")).size(), 2);
    EXPECT_EQ(logLines().filter(QStringLiteral("开始检测WebView兼容性...")).size(), 2);
}

TEST_F(DetectWebViewTest, RefusedSiteShowsTheLoadErrorAndRetryLoadsItOnceItAnswers) {
    // Closing the listening port before the view opens makes the connection fail at once, with no
    // timeout to wait for.
    server_.close();
    open();
    ASSERT_TRUE(runUntil([&] { return view_->screen() == DetectWebView::Screen::loadError; }, kLoadLimit));
    const QString message = view_->errorMessage().value_or(QString());
    EXPECT_TRUE(message.startsWith(QStringLiteral("加载失败: "))) << message.toStdString();
    // Accepts either the engine's error name or its plain wording, since the exact text depends on
    // how the engine describes the failure.
    EXPECT_TRUE(message.contains(QStringLiteral("ERR_CONNECTION_REFUSED")) ||
                message.contains(QStringLiteral("refused")))
        << message.toStdString();
    QWidget* screen = screenWidget(DetectWebView::Screen::loadError);
    EXPECT_EQ(child<QLabel>(screen, "errorHeading")->text(), QStringLiteral("WebView加载失败"));
    EXPECT_EQ(child<QLabel>(screen, "errorMessage")->text(), message);
    EXPECT_EQ(child<QPushButton>(screen, "retryButton")->text(), QStringLiteral("重试"));
    EXPECT_EQ(child<QPushButton>(screen, "openExternallyButton")->text(), QStringLiteral("使用浏览器打开"));
    EXPECT_EQ(child<QPushButton>(screen, "copyButton")->text(), QStringLiteral("复制错误信息"));
    runFor(200);
    saveWindowScreenshot(view_, QStringLiteral("detect_webview_load_error"));

    click(DetectWebView::Screen::loadError, "copyButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), message);
    ASSERT_NE(ShortMessage::current(view_), nullptr);
    EXPECT_EQ(ShortMessage::current(view_)->text(), QStringLiteral("错误信息已复制"));

    // sites_ still holds the address taken in SetUp, so the retry can succeed only if the server
    // comes back on the same port.
    ASSERT_TRUE(server_.listen());
    click(DetectWebView::Screen::loadError, "retryButton");
    ASSERT_TRUE(waitLoaded());
    // The refused attempt never reached the server, so one entry is the retry alone.
    EXPECT_EQ(server_.requests(), QStringList{QStringLiteral("/whoer")});
    EXPECT_FALSE(view_->errorMessage().has_value());
}

TEST_F(DetectWebViewTest, ARenderProcessThatDiesShowsTheLoadErrorAndRetryLoadsAgain) {
    open();
    ASSERT_TRUE(waitLoaded());
    QList<EngineProcess> renderers;
    // Filters by command line here because renderProcesses() returns every engine process when the
    // sandbox is off, and killing another helper would test something else.
    for (const EngineProcess& process : engineProcesses())
        if (process.commandLine.contains(QStringLiteral("--type=renderer"))) renderers << process;
    // With exactly one match, front() is certain to be the renderer of the view under test.
    ASSERT_EQ(renderers.size(), 1) << "expects the renderer as a child of this process (no zygote)";
    // The render process belongs to this test's own page.
    ASSERT_EQ(::kill(renderers.front().pid, SIGKILL), 0);
    ASSERT_TRUE(runUntil([&] { return view_->screen() == DetectWebView::Screen::loadError; }, 10000));
    EXPECT_TRUE(view_->errorMessage().value_or(QString()).startsWith(
        QStringLiteral("加载失败: 页面渲染进程意外退出")));
    EXPECT_TRUE(logged(QStringLiteral("WebView渲染进程异常退出: ")));

    click(DetectWebView::Screen::loadError, "retryButton");
    ASSERT_TRUE(waitLoaded());
    // One request comes from the first load and one from the retry, so the retry fetches the page
    // again.
    EXPECT_EQ(server_.count(QStringLiteral("/whoer")), 2);
}

// Calls the decision function directly with plain URLs, so this test needs neither the fixture, a
// page nor a server.
TEST(DetectWebViewNavigationTest, DecidesByTheChosenSitesHost) {
    using DetectWebViewNavigation::Decision;
    const QUrl site(QStringLiteral("https://whoer.net/"));
    // A host matches when it equals the site's host, ignoring case, or ends in a dot followed by
    // it. "evilwhoer.net" has the right ending but no dot before it, and "whoer.net.evil.example"
    // has the name at the wrong end, so both go to the browser. Schemes other than http and https
    // are refused whatever follows them.
    const std::pair<const char*, Decision> cases[] = {
        {"https://whoer.net/check", Decision::load},
        {"http://whoer.net/", Decision::load},
        {"https://WWW.Whoer.net/en", Decision::load},
        {"https://a.b.whoer.net/", Decision::load},
        {"https://ipinfo.io/", Decision::openInBrowser},
        {"https://evilwhoer.net/", Decision::openInBrowser},
        {"https://whoer.net.evil.example/", Decision::openInBrowser},
        {"norvi-test://run", Decision::refuse},
        {"javascript:alert(1)", Decision::refuse},
        {"file:///etc/passwd", Decision::refuse},
        {"data:text/html,hi", Decision::refuse},
        {"about:blank", Decision::refuse},
    };
    for (const auto& [target, expected] : cases) {
        EXPECT_EQ(DetectWebViewNavigation::decide(site, QUrl(QString::fromLatin1(target))), expected)
            << target;
    }
}

// The page's own main-frame navigations stay within the chosen site (its host and subdomains;
// *.localhost reaches this loopback server too): another site goes to the desktop's browser
// instead of into the trusted window, and an unknown scheme goes nowhere.
TEST_F(DetectWebViewTest, PageNavigationStaysWithinTheChosenSite) {
    // Uses the name localhost and not the host that server_.url() gives. The "other host" case
    // needs the two to differ although the same server answers both.
    const QString site = QStringLiteral("http://localhost:%1").arg(server_.port());
    sites_ = sites_.withUrl(DetectSite::whoer, site + QStringLiteral("/whoer"));
    // The two flags are separate because there are three outcomes: stay in the view, go to the
    // browser, or go nowhere, as the unknown scheme does with both flags false.
    struct Case {
        const char* name;
        QString target;
        bool staysInView;
        bool toBrowser;
    };
    const Case cases[] = {
        {"same host", site + QStringLiteral("/whoer/next"), true, false},
        {"subdomain", QStringLiteral("http://check.localhost:%1/sub").arg(server_.port()), true, false},
        {"other host", server_.url(QStringLiteral("/elsewhere")), false, true},
        {"look-alike host", QStringLiteral("http://evil-localhost:%1/x").arg(server_.port()), false, true},
        {"unknown scheme", QStringLiteral("norvi-test://run"), false, false},
    };
    UrlRecorder browser;
    // The made-up scheme gets a handler too. Without it, handing that address to the desktop would
    // leave no trace and the case would pass wrongly.
    for (const char* scheme : {"http", "https", "norvi-test"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &browser, "openUrl");
    open();
    ASSERT_TRUE(waitLoaded());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl start(site + QStringLiteral("/whoer"));
        // An earlier case may have moved the view to another page, so each case first returns to
        // the start page. When the view is already there, the reload is skipped.
        if (view_->webviewController()->url() != start) {
            bool loaded = false;
            const auto watch = QObject::connect(view_->webviewController(), &QWebEngineView::loadFinished,
                                                [&loaded](bool ok) { loaded = ok; });
            view_->webviewController()->setUrl(start);
            ASSERT_TRUE(runUntil([&] { return loaded; }, kLoadLimit));
            // The lambda writes to a local variable by reference, so it must be disconnected
            // before that variable goes out of scope and the next navigation finishes.
            QObject::disconnect(watch);
        }
        browser.urls.clear();
        // The page's own script starts the navigation, because setUrl() from the program would not
        // test what the page itself is allowed to do. The call returns before the navigation has
        // happened, hence the waits below.
        view_->webviewController()->page()->runJavaScript(
            QStringLiteral("location.href = '%1';").arg(c.target));
        if (c.staysInView) {
            EXPECT_TRUE(
                runUntil([&] { return view_->webviewController()->url() == QUrl(c.target); }, kLoadLimit));
        } else {
            // The condition is never true, so this is a plain wait of 1.5 seconds that keeps
            // events running. A refused navigation gives no signal to wait for.
            runUntil([] { return false; }, 1500);
            EXPECT_EQ(view_->webviewController()->url(), QUrl(site + QStringLiteral("/whoer")));
        }
        // Compares the whole list, so a target must be handed over once and unaltered, or not at
        // all.
        EXPECT_EQ(browser.urls, c.toBrowser ? QList<QUrl>{QUrl(c.target)} : QList<QUrl>{});
    }
    // The handlers refer to the local recorder, so they are removed before it is destroyed.
    for (const char* scheme : {"http", "https", "norvi-test"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    // This path is on the loopback server, so even a request that was started and then dropped
    // would show up here.
    EXPECT_EQ(server_.count(QStringLiteral("/elsewhere")), 0);
    // An off-the-record profile keeps cookies and cache in memory and leaves none of them on disk.
    EXPECT_TRUE(view_->webviewController()->page()->profile()->isOffTheRecord());
}

TEST_F(DetectWebViewTest, OpenExternallyHandsTheSiteToTheDesktop) {
    UrlRecorder browser;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "openUrl");
    // The button under test sits on the load error screen, and a closed server is the simplest way
    // to get there.
    server_.close();
    open(DetectSite::ipinfo);
    ASSERT_TRUE(runUntil([&] { return view_->screen() == DetectWebView::Screen::loadError; }, kLoadLimit));
    click(DetectWebView::Screen::loadError, "openExternallyButton");
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    // Opens ipinfo and not the default site, so the address shows that the button follows the
    // view's chosen site.
    EXPECT_EQ(browser.urls, QList<QUrl>{QUrl(server_.url(QStringLiteral("/ipinfo/what-is-my-ip")))});
    ASSERT_NE(ShortMessage::current(view_), nullptr);
    EXPECT_EQ(ShortMessage::current(view_)->text(), QStringLiteral("已使用本地浏览器中打开网页"));
    EXPECT_EQ(ShortMessage::current(view_)->kind(), ShortMessage::Kind::plain);
}

TEST_F(DetectWebViewTest, AnAddressNothingCanOpenFailsToLoadAndToOpenInRed) {
    UrlRecorder browser;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "openUrl");
    // The space in the host name makes this an invalid URL, so both loading it and handing it to
    // the desktop must fail without any network access.
    const QString bad = QStringLiteral("http://exa mple.invalid/");
    sites_ = sites_.withUrl(DetectSite::whoer, bad);
    open();
    ASSERT_TRUE(runUntil([&] { return view_->screen() == DetectWebView::Screen::loadError; }, kLoadLimit));
    // The prefix says that initialisation failed, unlike the "加载失败" text of a refused connection,
    // because the address is rejected before a load can start.
    EXPECT_EQ(view_->errorMessage().value_or(QString()),
              QStringLiteral("初始化失败: Exception: 无效的网址: ") + bad);
    EXPECT_TRUE(logged(QStringLiteral("Qt WebEngine初始化失败: Exception: 无效的网址: ") + bad));

    QElapsedTimer shown;
    // Started before the click, so the measured time can only be slightly longer than the message
    // was really visible.
    shown.start();
    click(DetectWebView::Screen::loadError, "openExternallyButton");
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    // An empty list shows that the bad address was stopped before it reached the desktop's
    // handler.
    EXPECT_TRUE(browser.urls.isEmpty());
    ShortMessage* message = ShortMessage::current(view_);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("使用本地浏览器打开失败: Exception: 无法打开URL: ") + bad);
    EXPECT_EQ(message->kind(), ShortMessage::Kind::error);
    runFor(200);
    saveWindowScreenshot(view_, QStringLiteral("detect_webview_open_failed"));
    // Shown for three seconds (Qt's coarse timers may end it up to 5 % early).
    QPointer<ShortMessage> guard(message);
    // Subtracts the time already spent, so the check falls about 2.5 seconds after the click. If
    // the screenshot steps took 400 ms, this waits another 2100.
    runFor(2500 - static_cast<int>(shown.elapsed()));
    EXPECT_FALSE(guard.isNull());
    ASSERT_TRUE(runUntil([&] { return guard.isNull(); }, 8000));
    // The lower limit is three seconds less 5 %, 3000 * 0.95 = 2850 ms. The 8 second limit above
    // only bounds the wait on a slow machine.
    EXPECT_GE(shown.elapsed(), 2850);
}

}  // namespace
