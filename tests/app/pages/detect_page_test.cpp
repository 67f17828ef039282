// The detect tab with the real connection controller (on a stand-in host channel), the real
// browser engine under Xvfb and detection sites served on loopback.
#include "app/pages/detect_page.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <map>
#include <memory>

#include <gmock/gmock.h>
#include <qcoro/qcorotimer.h>

#include "app/components/bottom_sheet.h"
#include "app/components/connection_animation.h"
#include "app/components/detect_connect_card.h"
#include "app/components/detect_webview.h"
#include "app/components/page_stack.h"
#include "app/components/short_message.h"
#include "app/components/site_selection_menu.h"
#include "app/components/web_engine_setup.h"
#include "app/models/api_singbox_config_model.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/vpn_process_service.h"
#include "app/services/vpn_service.h"
#include "app/utils/errors.h"
#include "app/utils/main_thread_poster.h"
#include "host/channel/method_channel.h"
#include "tests/app/support/control_api_answer.h"
#include "tests/app/support/engine_processes.h"
#include "tests/app/support/event_loop_wait.h"
#include "tests/app/support/local_site_server.h"
#include "tests/support/screenshot.h"
#include "tests/support/store_test_environment.h"
#include "tests/support/url_recorder.h"
#include "tests/support/wait_task.h"

using norvi::channel::EncodableValue;
using norvi::channel::Messenger;
using norvi::channel::MethodCall;
using norvi::channel::MethodChannel;
using norvi::channel::MethodResult;

namespace {

using norvi::test::UrlRecorder;

// The comma expression runs prepareBeforeApplication() during static initialisation, so it comes
// before main() can build the application object, and then yields true. SetUp asserts the flag,
// which also keeps the variable in use.
const bool kEnginePrepared = (WebEngineSetup::prepareBeforeApplication(), true);

// Upper bound in milliseconds for a real page load in the engine. The waits that need no page load
// get by with 10000 or less.
constexpr int kLoadLimit = 30000;

// The host's process channel as the page's controller sees it: sing-box "runs" after start_vpn
// and stops with stop_vpn; check_tun_driver can be held back to keep a connect under way.
class StandInHost {
public:
    StandInHost() {
        // The handler captures this, so a StandInHost has to stay where it was built. The branch
        // order matters: the held check_tun_driver is tested before the general one, which would
        // otherwise answer it at once.
        channel_.SetMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            const std::string& method = call.method_name();
            if (method == "get_vpn_status") {
                result->Success(EncodableValue(running));
            } else if (method == "check_tun_driver" && holdTunCheck) {
                // Keeping the result object leaves the call unanswered, and the connect that made
                // it stays suspended at this point until answerTunCheck().
                heldTunCheck = std::move(result);
            } else if (method == "check_tun_driver" || method == "install_wintun_driver") {
                // The check and the driver install give the same answer, so with tunUsable false
                // an install does not rescue the connect and it fails for want of TUN.
                result->Success(EncodableValue(tunUsable));
            } else if (method == "start_vpn") {
                // The flag changes before the answer goes out, so a status query prompted by the
                // answer already sees the new state.
                running = true;
                result->Success();
            } else if (method == "stop_vpn") {
                running = false;
                result->Success();
            } else {
                result->NotImplemented();
            }
        });
    }

    // Ends a held check. The answer is tunUsable as it stands now, not as it stood when the call
    // came in. With nothing held the assertion returns before the pointer is used, and the reset
    // makes a second call fail the same way. holdTunCheck stays as it was, so a later check is
    // held again.
    void answerTunCheck() {
        ASSERT_TRUE(heldTunCheck);
        heldTunCheck->Success(EncodableValue(tunUsable));
        heldTunCheck.reset();
    }

    // Declared before channel_, which is built on it, and shared with the VpnProcessService of the
    // fixture, so that both ends of the channel meet here.
    Messenger messenger{MainThreadPoster()};
    bool running = false;
    bool tunUsable = true;
    bool holdTunCheck = false;
    // Null until a check is held. The cases poll it to learn that a connect has got as far as the
    // driver check.
    std::unique_ptr<MethodResult> heldTunCheck;

private:
    MethodChannel channel_{messenger, VpnProcessService::kChannelName};
};

// Holds one page in one window, with services, host and site server around it. A case calls open()
// once and then drives the page through widget names and the host flags. controlApi_ comes first
// in the class, so it is built before the other members and destroyed after them.
class DetectPageTest : public ::testing::Test {
    ControlApiAnswer controlApi_;

protected:
    void SetUp() override {
        ASSERT_TRUE(kEnginePrepared);
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
            << "the engine's tests run under Xvfb";
        // The account and the profile are stored before open() first asks for the controller, so a
        // connect finds both. The server address in the profile is never dialled from here:
        // start_vpn in StandInHost just sets a flag.
        waitTask(env_.services().appConfig().saveConfig("alice", "pw-123456", false));
        ApiSingboxConfigModel profile;
        profile.userId = "3f1c2b9e-0000-4000-8000-00000000abcd";
        profile.userFlow = "xtls-rprx-vision";
        profile.expirationTime = "2099-01-01 00:00:00";
        profile.dns = std::vector<std::string>{"10.53.0.1"};
        profile.servers = std::vector<ServerModel>{ServerModel{.address = "10.99.0.2",
                                                               .port = 443,
                                                               .protocol = "vless",
                                                               .publicKey = "pk",
                                                               .sni = "www.example.com"}};
        waitTask(env_.services().apiSingbox().saveSingboxConfig(profile));

        // The three real sites keep their identity but load from the loopback server, each under a
        // path of its own. The cases can therefore tell from the request paths which site was
        // loaded and how often.
        sites_ = DetectSiteList::fromBuildSettings()
                     .withUrl(DetectSite::whoer, server_.url(QStringLiteral("/whoer")))
                     .withUrl(DetectSite::ipinfo, server_.url(QStringLiteral("/ipinfo/what-is-my-ip")))
                     .withUrl(DetectSite::ping0, server_.url(QStringLiteral("/ping0")));
    }

    void TearDown() override {
        // The window goes while the controller and the host are still alive, since the page refers
        // to them and the members are destroyed after this method. If open() never ran, the
        // pointer is null and the delete does nothing. The wait then keeps a dying process from
        // being counted in the next case, which may expect none.
        delete stack_;
        EXPECT_TRUE(runUntil([] { return renderProcesses().isEmpty(); }, 10000));
    }

    // The controller reads the host's status at its first use; the page is built once that is in.
    DetectPage* open(bool hostRunning, bool tabSelected) {
        // Has to be set before the next line, because the status is read when the controller is
        // first used.
        host_.running = hostRunning;
        vpn_ = &env_.services().vpn();
        // EXPECT and not ASSERT here and below: the fatal form returns without a value, which a
        // method returning a pointer does not allow.
        EXPECT_TRUE(runUntil([&] { return !vpn_->isProcessing(); }, 5000));
        stack_ = new PageStack;
        // These cases are about the page with its view, which the program shows no one running
        // as root (the tests here run as root): that decision is DetectPageRights' case.
        page_ = new DetectPage(*vpn_, sites_,
                               loader_ ? loader_ : DetectPage::ModuleLoader(&DetectWebViewModule::entry),
                               [] { return true; });
        stack_->setRootPage(page_);
        // The selection is made before the window appears, so a case with tabSelected false never
        // has a selected tab, not even for a moment.
        page_->setIsVisible(tabSelected);
        stack_->resize(420, 720);
        stack_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(stack_));
        return page_;
    }

    DetectWebView* webView() const { return page_->webView(); }
    // False while the page has no view, so it can be polled from before the view exists until the
    // load is done.
    bool siteLoaded() const {
        DetectWebView* view = webView();
        return view && view->screen() == DetectWebView::Screen::page && !view->isLoading();
    }
    // A missing widget counts as not showing, so a false result covers both a hidden widget and a
    // deleted one. isVisible() also needs each ancestor to be visible, hence the wait for the
    // exposed window in open().
    bool showing(const char* name) const {
        auto* widget = page_->findChild<QWidget*>(QString::fromLatin1(name));
        return widget && widget->isVisible();
    }
    // Reads the log text afresh on each call, so a count taken later includes what was written in
    // between.
    QStringList logLines() const {
        return QString::fromUtf8(env_.logFiles()).split('\n', Qt::SkipEmptyParts);
    }

    template <typename T = QWidget>
    T* find(QObject* parent, const char* name) const {
        // The search goes through the whole tree below parent and gives null when the name is
        // absent. Cases use that null to prove that a row has no icon or no check mark.
        return parent->findChild<T*>(QString::fromLatin1(name));
    }
    void click(QWidget* widget) {
        // A failed assertion leaves click() but not the case that called it, which goes on with
        // its next line.
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    // Picks the processes that must vanish once a view is released. With the sandbox on, just
    // those with --type=renderer count: of three engine processes with one renderer, the list
    // holds one. When the engine runs without a sandbox the first test is already true, and all
    // engine processes count.
    static QList<EngineProcess> renderProcesses() {
        QList<EngineProcess> found;
        for (const EngineProcess& process : engineProcesses())
            if (WebEngineSetup::runsWithoutSandbox() ||
                process.commandLine.contains(QStringLiteral("--type=renderer")))
                found << process;
        return found;
    }

    // The order of these members is the order of dependence: process_ talks through host_'s
    // messenger and env_ is handed a pointer to process_. Destruction runs the other way, so the
    // services go before what they use.
    StandInHost host_;
    VpnProcessService process_{host_.messenger};
    // The controller's waits are cut to a twentieth, so one of 1000 ms takes 50 ms. The delay is
    // still a real suspension and the order of steps stays as in the program.
    StoreTestEnvironment env_{AppServices::Options{
        .vpnDelay = [](std::chrono::milliseconds wait) { return QCoro::sleepFor(wait / 20); },
        .processService = &process_}};
    VpnService* vpn_ = nullptr;
    LocalSiteServer server_;
    DetectSiteList sites_;
    QPointer<PageStack> stack_;
    QPointer<DetectPage> page_;
    // A case that wants another loader sets it before open(), which hands it to the page's
    // constructor.
    DetectPage::ModuleLoader loader_;  // empty: the program's own
};

TEST_F(DetectPageTest, TunnelDownShowsTheConnectCardAndAFailedConnectSaysWhy) {
    open(false, true);
    EXPECT_TRUE(showing("detectConnectCard"));
    EXPECT_EQ(find<QLabel>(page_, "detectTitle")->text(), QStringLiteral("检测"));
    auto* animation = find<ConnectionAnimation>(page_, "detectConnectionAnimation");
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->label(), QStringLiteral("未连接"));
    EXPECT_EQ(animation->mark(), ConnectionAnimation::Mark::power);
    EXPECT_EQ(animation->size(), 190);
    EXPECT_EQ(find<QLabel>(page_, "detectConnectText")->text(),
              QStringLiteral("检测服务需要在 VPN 激活后运行"));
    auto* button = find<QPushButton>(page_, "detectConnectButton");
    EXPECT_EQ(button->text(), QStringLiteral("连接网络代理"));
    EXPECT_TRUE(button->isEnabled());
    // With the tunnel down there is neither a view nor an engine process, although the tab is
    // selected.
    EXPECT_EQ(webView(), nullptr);
    EXPECT_TRUE(engineProcesses().isEmpty());
    runFor(300);
    saveWindowScreenshot(page_, QStringLiteral("detect_page_connect_card"));

    // A connect from the card: ring and disabled button while it runs, then the reason.
    host_.tunUsable = false;
    // Both flags are set before the click. The hold keeps the connecting state still long enough
    // to inspect, and tunUsable false is what answerTunCheck() then replies.
    host_.holdTunCheck = true;
    click(button);
    // Once the call is held the connect cannot move on, so the checks below do not race with it.
    ASSERT_TRUE(runUntil([&] { return bool(host_.heldTunCheck); }, 5000));
    EXPECT_TRUE(page_->isConnecting());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(button->text().isEmpty());
    EXPECT_TRUE(find<QWidget>(button, "progressRing")->isVisible());
    saveWindowScreenshot(page_, QStringLiteral("detect_page_connecting"));
    host_.answerTunCheck();
    ASSERT_TRUE(runUntil([&] { return !page_->isConnecting(); }, 5000));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("连接网络代理"));
    ShortMessage* message = ShortMessage::current(page_);
    ASSERT_NE(message, nullptr);
    // Just the start of the text is compared: the page's own prefix, then the error as the
    // controller words it.
    EXPECT_TRUE(message->text().startsWith(QStringLiteral("网络代理连接失败: Exception: 系统不支持TUN功能")))
        << message->text().toStdString();
    EXPECT_EQ(message->kind(), ShortMessage::Kind::plain);
    EXPECT_TRUE(showing("detectConnectCard"));
}

TEST_F(DetectPageTest, AConnectStartedElsewhereLeavesTheCardButtonEnabled) {
    open(false, true);
    host_.holdTunCheck = true;
    // Bypasses the card, so the page sees a connect it did not start: isConnecting() stays false
    // and the button stays enabled. The task is kept so that it can be awaited after the held
    // check is answered.
    auto connecting = vpn_->connect();
    ASSERT_TRUE(runUntil([&] { return bool(host_.heldTunCheck); }, 5000));
    EXPECT_TRUE(find<QPushButton>(page_, "detectConnectButton")->isEnabled());
    EXPECT_FALSE(page_->isConnecting());
    host_.answerTunCheck();
    waitTask(std::move(connecting));
    // The tunnel came up while the tab is selected: the card gives way to the site.
    ASSERT_TRUE(runUntil([&] { return siteLoaded(); }, kLoadLimit));
    EXPECT_FALSE(showing("detectConnectCard"));
    // Exactly one request, for the site selected by default. A second load caused by the change of
    // tunnel state would show up as another entry.
    EXPECT_EQ(server_.requests(), QStringList{QStringLiteral("/whoer")});
}

TEST_F(DetectPageTest, TabNotSelectedShowsTheHintAndStartsNoEngine) {
    open(true, false);
    // Something that must not happen cannot be waited for, so the page gets half a second in which
    // a wrongly started engine or request would appear.
    runFor(500);
    EXPECT_TRUE(showing("detectHiddenHint"));
    EXPECT_EQ(find<QLabel>(page_, "detectHiddenHint")->text(), QStringLiteral("切换到此页面后加载"));
    EXPECT_EQ(webView(), nullptr);
    EXPECT_TRUE(engineProcesses().isEmpty());
    EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(DetectPageTest, SiteMenuMarksTheCurrentSiteAndSelectsOnlyOnARowTap) {
    open(true, true);
    ASSERT_TRUE(runUntil([&] { return siteLoaded(); }, kLoadLimit));
    runFor(300);
    saveWindowScreenshot(page_, QStringLiteral("detect_page_site"));

    // Each call opens a new sheet, so the rows have to be looked up again and pointers from an
    // earlier sheet must not be reused.
    auto openMenu = [&]() -> BottomSheet* {
        click(find(page_, "siteSelectIcon"));
        return BottomSheet::current(page_);
    };
    BottomSheet* sheet = openMenu();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(find<QLabel>(sheet, "siteMenuHeading")->text(), QStringLiteral("选择检测站点"));
    struct Row {
        const char* name;
        DetectSite site;
        const char* label;
    };
    const Row rows[] = {{"siteRow_whoer", DetectSite::whoer, "whoer.net"},
                        {"siteRow_ipinfo", DetectSite::ipinfo, "ipinfo.io"},
                        {"siteRow_ping0", DetectSite::ping0, "ping0.cc"},
                        {"siteRow_cancel", DetectSite::cancel, "取消"}};
    // previousBottom takes each row's top edge, so the check is that the tops strictly increase.
    // The start value of -1 lets a first row at 0 pass.
    int previousBottom = -1;
    for (const Row& row : rows) {
        QWidget* widget = find(sheet, row.name);
        ASSERT_NE(widget, nullptr) << row.name;
        EXPECT_GT(widget->geometry().top(), previousBottom) << row.name << " keeps the menu's order";
        previousBottom = widget->geometry().top();
        EXPECT_EQ(find<QLabel>(widget, "siteTitle")->text(), QString::fromUtf8(row.label));
        // The cancel row carries a title alone, so it leaves the loop before the checks for
        // address, icon and mark.
        if (row.site == DetectSite::cancel) {
            EXPECT_EQ(find(widget, "siteUrl"), nullptr);
            EXPECT_EQ(find(widget, "siteIcon"), nullptr);
            continue;
        }
        EXPECT_EQ(find<QLabel>(widget, "siteUrl")->text(), sites_.url(row.site));
        const bool current = row.site == DetectSite::whoer;
        EXPECT_EQ(find(widget, "siteIcon")->property("iconColor").value<QColor>(),
                  current ? SiteSelectionMenu::kSelectedColor : SiteSelectionMenu::kOtherColor);
        EXPECT_EQ(find(widget, "siteCheck") != nullptr, current) << row.name;
    }
    runFor(200);
    saveWindowScreenshot(page_, QStringLiteral("detect_page_site_menu"));

    // Outside the sheet: closes, selects nothing.
    QPointer<BottomSheet> guard(sheet);
    // The click lands on the sheet widget itself, halfway across and 80 pixels down, above the
    // rows. The guard turns null when the sheet is destroyed, which is how closing is observed.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(sheet->width() / 2, 80));
    ASSERT_TRUE(runUntil([&] { return guard.isNull(); }, 2000));
    EXPECT_EQ(page_->selectedSite(), DetectSite::whoer);
    // Cancel: closes, selects nothing.
    sheet = openMenu();
    // The guard must be pointed at the new sheet. Left alone it would still be null from the last
    // one and the wait below would pass at once.
    guard = sheet;
    click(find(sheet, "siteRow_cancel"));
    ASSERT_TRUE(runUntil([&] { return guard.isNull(); }, 2000));
    // The site already selected: nothing reloads.
    sheet = openMenu();
    guard = sheet;
    click(find(sheet, "siteRow_whoer"));
    ASSERT_TRUE(runUntil([&] { return guard.isNull(); }, 2000));
    runFor(300);
    // The single entry is the load from the start of the case. Three ways of closing the menu
    // added none, and the wait before gives a stray reload time to reach the server.
    EXPECT_EQ(server_.requests(), QStringList{QStringLiteral("/whoer")});

    // Another site: the view logs the switch and loads it.
    sheet = openMenu();
    guard = sheet;
    click(find(sheet, "siteRow_ping0"));
    ASSERT_TRUE(runUntil([&] { return guard.isNull(); }, 2000));
    EXPECT_EQ(page_->selectedSite(), DetectSite::ping0);
    EXPECT_FALSE(logLines().filter(QStringLiteral("检测网站变化，从 whoer.net 切换到 ping0.cc")).isEmpty());
    // siteLoaded() alone could still be true for the old site right after the switch, so the
    // request for the new path is required as well.
    ASSERT_TRUE(
        runUntil([&] { return server_.count(QStringLiteral("/ping0")) == 1 && siteLoaded(); }, kLoadLimit));
    sheet = openMenu();
    EXPECT_NE(find(find(sheet, "siteRow_ping0"), "siteCheck"), nullptr);
    EXPECT_EQ(find(find(sheet, "siteRow_whoer"), "siteCheck"), nullptr);
    sheet->close();
}

TEST_F(DetectPageTest, LeavingTheTabOrLosingTheTunnelReleasesTheViewAndComingBackStartsAgain) {
    open(true, true);
    ASSERT_TRUE(runUntil([&] { return siteLoaded(); }, kLoadLimit));
    EXPECT_FALSE(renderProcesses().isEmpty());

    page_->setIsVisible(false);
    // Checked with no event loop in between: setIsVisible(false) has to drop the view before it
    // returns. The process takes longer to end, so that is waited for below.
    EXPECT_EQ(webView(), nullptr);
    EXPECT_TRUE(showing("detectHiddenHint"));
    EXPECT_TRUE(runUntil([] { return renderProcesses().isEmpty(); }, 5000));

    page_->setIsVisible(true);
    ASSERT_TRUE(runUntil([&] { return siteLoaded(); }, kLoadLimit));
    // One request per view: the first load and the one after the return. The page was loaded anew,
    // not kept, and the compatibility check below was logged twice for the same reason.
    EXPECT_EQ(server_.count(QStringLiteral("/whoer")), 2);
    EXPECT_EQ(logLines().filter(QStringLiteral("开始检测WebView兼容性...")).size(), 2);

    waitTask(vpn_->disconnect());
    // Here the tab is still selected, so it is the lost tunnel alone that releases the view, and
    // the card shows instead of the hint.
    EXPECT_EQ(webView(), nullptr);
    EXPECT_TRUE(showing("detectConnectCard"));
    EXPECT_TRUE(runUntil([] { return renderProcesses().isEmpty(); }, 5000));
}

// An install without the view's library, or with one whose engine cannot load: the library's
// own loader fails as it does then.
TEST_F(DetectPageTest, AViewLibraryThatCannotLoadShowsTheCompatibilityScreenAndIsLoggedOnce) {
    int loads = 0;
    // The return type is spelled out because a body that just throws would be deduced as void,
    // which does not fit the loader's signature. Must be set before open(), and the counter shows
    // how often the page tries.
    loader_ = [&loads]() -> const DetectWebViewModule::Entry& {
        ++loads;
        throw AppException(QStringLiteral("网页组件加载失败: libnorvi_webview.so not found"));
    };
    open(true, true);
    ASSERT_TRUE(runUntil([&] { return showing("compatibilityErrorScreen"); }, 5000));
    EXPECT_EQ(find<QLabel>(page_, "errorHeading")->text(), QStringLiteral("WebView兼容性问题"));
    EXPECT_EQ(find<QLabel>(page_, "errorMessage")->text(), QStringLiteral("WebView不兼容当前设备"));
    EXPECT_EQ(find<QPushButton>(page_, "openExternallyButton")->text(), QStringLiteral("使用本地浏览器打开"));
    runFor(200);
    saveWindowScreenshot(page_, QStringLiteral("detect_page_without_view_library"));

    // The tunnel goes down and comes back: the screen stays, nothing is loaded or logged again.
    waitTask(vpn_->disconnect());
    // The tunnel state comes first: without a tunnel the card is shown even though the library has
    // already failed.
    EXPECT_TRUE(showing("detectConnectCard"));
    waitTask(vpn_->connect());
    ASSERT_TRUE(vpn_->isConnected());
    EXPECT_TRUE(showing("compatibilityErrorScreen"));
    page_->setIsVisible(false);
    page_->setIsVisible(true);
    EXPECT_TRUE(showing("compatibilityErrorScreen"));
    // Still one after a disconnect, a connect and a change of tab, so the page remembers the
    // failure and does not try again by itself.
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(logLines().filter(QStringLiteral("[DetectPage] 网页组件加载失败")).size(), 1);

    // The way out: the site in the desktop's browser.
    UrlRecorder browser;
    // Sends http addresses opened through QDesktopServices to the recorder's slot and so starts no
    // real browser. The handler is taken off right after the click, since Qt would otherwise keep
    // a pointer to a local object.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "openUrl");
    click(find<QPushButton>(page_, "openExternallyButton"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    EXPECT_EQ(browser.urls, QList<QUrl>{QUrl(server_.url(QStringLiteral("/whoer")))});
    ASSERT_NE(ShortMessage::current(page_), nullptr);
    EXPECT_EQ(ShortMessage::current(page_)->text(), QStringLiteral("已使用本地浏览器中打开网页"));

    // "重新检测" tries the library again.
    click(find<QPushButton>(page_, "forceRetryButton"));
    // No wait is needed: the loader is called within the click. It throws again, so the same
    // screen has to come back.
    EXPECT_EQ(loads, 2);
    ASSERT_TRUE(runUntil([&] { return showing("compatibilityErrorScreen"); }, 5000));
}

// The page holds no account services: the main screen answers the gear (AppPageTest).
TEST_F(DetectPageTest, GearAsksForTheSettingsPage) {
    open(false, true);
    // The spy takes a raw pointer and has to be attached before the click, or the signal would be
    // missed.
    QSignalSpy asked(page_.data(), &DetectPage::settingsRequested);
    click(find(page_, "settingsIcon"));
    EXPECT_EQ(asked.count(), 1);
    // Zero means that nothing lies above the root page, so the page emitted its signal and pushed
    // nothing itself.
    EXPECT_EQ(stack_->depth(), 0);
}

}  // namespace
