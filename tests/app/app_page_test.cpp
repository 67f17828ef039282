// The main screen: tabs, the tab bar, back actions and the app-side channels, driven through
// widgets found by object name and through real channel calls.
#include "app/app_page.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "app/components/bottom_navigate.h"
#include "app/components/detect_webview.h"  // DetectPage holds a QPointer to it
#include "app/components/page_stack.h"
#include "app/norvi_app.h"
#include "app/pages/detect_page.h"
#include "app/pages/home_page.h"
#include "app/services/app_info_service.h"
#include "app/services/vpn_process_service.h"
#include "app/services/vpn_service.h"
#include "app/utils/main_thread_poster.h"
#include "host/channel/method_channel.h"
#include "tests/support/screenshot.h"
#include "tests/support/spin_until.h"
#include "tests/support/store_test_environment.h"

using namespace std::chrono_literals;
using norvi::channel::EncodableValue;
using norvi::channel::Messenger;
using norvi::channel::MethodCall;
using norvi::channel::MethodChannel;
using norvi::channel::MethodReply;
using norvi::channel::MethodResult;

namespace {

using norvi::test::spinUntil;

// Runs the whole app window against a real messenger, with the test playing the host side of the
// process channel. Every call the VPN service makes is noted in calls_, and a stop request stays
// open until the test answers it. That makes it possible to look at the app while the stop is
// still running.
class AppPageTest : public ::testing::Test {
protected:
    static AppServices::Options options(VpnProcessService& process) {
        AppServices::Options options;
        options.processService = &process;
        // The replacement delay finishes at once, so pauses inside the VPN service don't slow the
        // tests down.
        options.vpnDelay = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
        return options;
    }

    void SetUp() override {
        // The host side of the process channel, answered by the test.
        processChannel_.SetMethodCallHandler(
            [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                calls_.push_back(call.method_name());
                // Keeping the result object leaves the call unanswered, so the test decides when
                // and how the stop ends. Other methods are answered with false straight away.
                if (call.method_name() == "stop_vpn") {
                    heldStop_ = std::move(result);
                    return;
                }
                result->Success(EncodableValue(false));
            });
        // Creating the services can already cause process calls. Waiting until the VPN service is
        // idle and then clearing the list leaves only the calls a test causes, which the checks
        // for an empty list and for the first entry rely on.
        spinUntil([this] { return !env_.services().vpn().isProcessing(); });
        calls_.clear();

        app_ = std::make_unique<NorviApp>(env_.services(), messenger_);
        app_->resize(420, 768);
        app_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app_.get()));
        page_ = app_->appPage();
    }

    void TearDown() override {
        // The window goes first, while the services and the messenger it uses still exist. An
        // unanswered stop is dropped next, before the messenger is destroyed.
        app_.reset();
        heldStop_.reset();
    }

    void tap(const char* objectName) {
        auto* item = app_->findChild<QWidget*>(QString::fromLatin1(objectName));
        ASSERT_NE(item, nullptr) << objectName;
        // Without a position, mouseClick() hits the centre of the widget, so the widget needs to
        // have been laid out.
        QTest::mouseClick(item, Qt::LeftButton);
    }

    // Calls `method` on the exit channel; the reply lands in exitReply_.
    void callExit(const std::string& method) {
        // The old reply is cleared first; otherwise a loop that waits for a value would take the
        // previous call's answer for the new one.
        exitReply_.reset();
        MethodChannel(messenger_, AppPage::kExitChannel)
            .InvokeMethod(method, std::nullopt, [this](MethodReply reply) { exitReply_ = std::move(reply); });
    }

    // The declaration order matters. The messenger comes before the channel objects that refer to
    // it, and process_ before env_, whose options hold a pointer to it. Members are destroyed in
    // reverse, so each user goes before what it uses.
    Messenger messenger_{MainThreadPoster()};
    VpnProcessService process_{messenger_};
    MethodChannel processChannel_{messenger_, VpnProcessService::kChannelName};
    StoreTestEnvironment env_{options(process_)};
    std::vector<std::string> calls_;
    std::unique_ptr<MethodResult> heldStop_;
    std::optional<MethodReply> exitReply_;
    std::unique_ptr<NorviApp> app_;
    AppPage* page_ = nullptr;
};

TEST_F(AppPageTest, StartsOnTheHomeTabWithItsLabelHighlighted) {
    auto* nav = app_->findChild<BottomNavigate*>(QStringLiteral("bottomNavigate"));
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(page_->currentIndex(), 0);
    EXPECT_EQ(nav->currentIndex(), 0);
    EXPECT_EQ(nav->itemOpacity(0), 1.0);
    EXPECT_EQ(nav->itemOpacity(1), 0.5);
    EXPECT_TRUE(page_->homePage()->isVisible());
    EXPECT_FALSE(page_->detectPage()->isVisible());
    // isVisibleTab() is the page's own flag, kept apart from widget visibility, so both are
    // checked.
    EXPECT_FALSE(page_->detectPage()->isVisibleTab());
    saveScreenshot(app_.get(), QStringLiteral("app_page_home_tab"));
}

TEST_F(AppPageTest, SwitchingTabsKeepsTheHomePageAndTellsTheDetectPage) {
    // State of the home page that must survive a tab change: a typed text and a running timer.
    HomePage* home = page_->homePage();
    // The field and the timer are children of the home page. If a tab change rebuilt that page,
    // they would be destroyed with it.
    auto* field = new QLineEdit(home);
    QTest::keyClicks(field, QStringLiteral("keep me"));
    auto* timer = new QTimer(home);
    timer->start(60s);
    QSignalSpy rebuilt(page_, &AppPage::rebuilt);

    tap("navDetect");
    EXPECT_EQ(page_->currentIndex(), 1);
    EXPECT_TRUE(page_->detectPage()->isVisibleTab());
    EXPECT_TRUE(page_->detectPage()->isVisible());
    EXPECT_FALSE(home->isVisible());
    auto* nav = app_->findChild<BottomNavigate*>(QStringLiteral("bottomNavigate"));
    EXPECT_EQ(nav->itemOpacity(0), 0.5);
    EXPECT_EQ(nav->itemOpacity(1), 1.0);
    saveScreenshot(app_.get(), QStringLiteral("app_page_detect_tab"));

    tap("navDetect");  // the selected tab again: rebuilt all the same
    // One signal comes from the change of tab and one from tapping the tab that is already
    // selected.
    EXPECT_EQ(rebuilt.count(), 2);
    EXPECT_TRUE(page_->detectPage()->isVisibleTab());

    tap("navAccelerate");
    EXPECT_EQ(page_->currentIndex(), 0);
    EXPECT_FALSE(page_->detectPage()->isVisibleTab());
    EXPECT_EQ(page_->homePage(), home);
    EXPECT_TRUE(home->isVisible());
    EXPECT_EQ(field->text(), QStringLiteral("keep me"));
    EXPECT_TRUE(timer->isActive());
}

struct BackCase {
    const char* name;
    // How the host answers "move_task_to_back"; nullopt: no handler at all.
    std::optional<MethodReply> answer;
};

class AppPageBackTest : public AppPageTest, public ::testing::WithParamInterface<BackCase> {};

// Whatever the host answers, and even if nobody answers, the main page has to stay visible and in
// place.
TEST_P(AppPageBackTest, BackNeverClosesTheMainScreen) {
    int asked = 0;
    MethodChannel control(messenger_, AppPage::kAppControlChannel);
    if (GetParam().answer) {
        control.SetMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            if (call.method_name() == "move_task_to_back") ++asked;
            const MethodReply& answer = *GetParam().answer;
            if (answer.IsSuccess())
                result->Success();
            else if (answer.IsError())
                result->Error(answer.code, answer.message);
            else
                result->NotImplemented();
        });
    }
    page_->setFocus();
    QTest::keyClick(page_, Qt::Key_Escape);
    QTest::mouseClick(page_, Qt::BackButton);
    // Escape and the mouse's back button each ask the host once, which makes two. Without a
    // handler nothing can be counted, so the condition holds at once.
    EXPECT_TRUE(spinUntil([&] { return !GetParam().answer || asked == 2; }));
    EXPECT_FALSE(waitTask(page_->onWillPop()));
    // The depth counts only pages opened on top of the main page: it is 0 here and 1 once the
    // settings page is open.
    EXPECT_EQ(app_->pageStack()->depth(), 0);
    EXPECT_EQ(app_->pageStack()->currentWidget(), page_);
    EXPECT_TRUE(page_->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Answers, AppPageBackTest,
                         ::testing::Values(BackCase{"NoHandler", std::nullopt},
                                           BackCase{"Success", MethodReply::Success()},
                                           BackCase{"Error", MethodReply::Error("FAILED", "no")},
                                           BackCase{"NotImplemented", MethodReply::NotImplemented()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppPageTest, TheDetectTabsGearOpensTheSettingsPage) {
    tap("navDetect");
    auto* gear = page_->detectPage()->findChild<QWidget*>(QStringLiteral("settingsIcon"));
    ASSERT_NE(gear, nullptr);
    QTest::mouseClick(gear, Qt::LeftButton);
    ASSERT_EQ(app_->pageStack()->depth(), 1);
    EXPECT_EQ(app_->pageStack()->topPage()->objectName(), QStringLiteral("settingsPage"));
    app_->pageStack()->pop();
    EXPECT_EQ(app_->pageStack()->currentWidget(), page_);
}

TEST_F(AppPageTest, ExitAnswersFalseForOtherMethodsAndLeavesTheTunnelAlone) {
    // "exit" and "disconnect" resemble the real command, but only "disconnect_and_exit" may stop
    // the tunnel.
    for (const char* method : {"exit", "onResume", "disconnect"}) {
        callExit(method);
        ASSERT_TRUE(spinUntil([&] { return exitReply_.has_value(); })) << method;
        ASSERT_TRUE(exitReply_->IsSuccess()) << method;
        EXPECT_EQ(exitReply_->value, EncodableValue(false)) << method;
    }
    // The pause gives a stop request that was sent late time to arrive before the list is checked.
    QTest::qWait(50);
    EXPECT_TRUE(calls_.empty());
}

struct StopCase {
    const char* name;
    bool stopFails;
};

class AppPageExitTest : public AppPageTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(AppPageExitTest, DisconnectAndExitAnswersTrueOnlyAfterTheStop) {
    callExit("disconnect_and_exit");
    ASSERT_TRUE(spinUntil([&] { return heldStop_ != nullptr; }));
    // The stop has reached the host but is still open. An answer sent too early would arrive
    // during this pause.
    QTest::qWait(50);
    EXPECT_FALSE(exitReply_.has_value()) << "answered before the stop ended";

    if (GetParam().stopFails) {
        heldStop_->Error("STOP_FAILED", "cannot stop");
    } else {
        heldStop_->Success();
    }
    ASSERT_TRUE(spinUntil([&] { return exitReply_.has_value(); }));
    ASSERT_TRUE(exitReply_->IsSuccess());
    // A failed stop also gives true, so a tunnel that can't be stopped doesn't keep the app from
    // exiting.
    EXPECT_EQ(exitReply_->value, EncodableValue(true));
    EXPECT_EQ(calls_.front(), "stop_vpn");
    const QByteArray log = env_.logFiles();
    EXPECT_TRUE(log.contains("[AppPage] 收到退出请求，开始断开VPN..."));
    EXPECT_TRUE(log.contains("[AppPage] VPN已断开，可以退出应用"));
}

INSTANTIATE_TEST_SUITE_P(Stops, AppPageExitTest,
                         ::testing::Values(StopCase{"StopSucceeds", false}, StopCase{"StopFails", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppPageTest, DetachedStartsTheStopWithoutWaiting) {
    // The call returns while the stop is still unanswered. The second log line may only appear
    // after the test has let the stop succeed.
    page_->didChangeAppLifecycleState(AppLifecycleState::detached);
    ASSERT_TRUE(spinUntil([&] { return heldStop_ != nullptr; }));
    EXPECT_TRUE(env_.logFiles().contains("[AppPage] 应用即将退出，停止VPN..."));
    heldStop_->Success();
    ASSERT_TRUE(spinUntil([&] { return env_.logFiles().contains("[AppPage] VPN已停止"); }));
}

TEST_F(AppPageTest, LifecycleChannelAnswersNullForEveryMethod) {
    for (const char* method : {"onResume", "onPause", "other"}) {
        std::optional<MethodReply> reply;
        MethodChannel(messenger_, AppPage::kLifecycleChannel)
            .InvokeMethod(method, std::nullopt, [&](MethodReply r) { reply = std::move(r); });
        ASSERT_TRUE(spinUntil([&] { return reply.has_value(); })) << method;
        // Unknown methods get the same successful null answer as the known ones, not "not
        // implemented".
        EXPECT_TRUE(reply->IsSuccess() && reply->value.IsNull()) << method;
    }
    const QByteArray log = env_.logFiles();
    EXPECT_TRUE(log.contains("[AppPage] 收到Android onResume事件"));
    EXPECT_TRUE(log.contains("[AppPage] 处理应用恢复，强制刷新UI"));
    EXPECT_TRUE(log.contains("[AppPage] 处理应用暂停"));
}

TEST_F(AppPageTest, StartFillsAMissingClientIdentityOnce) {
    auto& info = env_.services().appInfo();
    waitTask(info.init());
    ASSERT_TRUE(info.imei().isEmpty());
    NorviApp second(env_.services(), messenger_);
    // Only the platform is waited for, so the checks below rely on the other values being in place
    // by the time it is set.
    ASSERT_TRUE(spinUntil([&] { return !info.platform().isEmpty(); }));
    EXPECT_EQ(info.imei().size(), 64);
    EXPECT_FALSE(info.systemVersion().isEmpty());
    EXPECT_EQ(info.channel(), QStringLiteral("GW"));

    // All three stored: a later start leaves them alone.
    waitTask(info.setImei(QStringLiteral("kept")));
    NorviApp third(env_.services(), messenger_);
    QTest::qWait(100);
    EXPECT_EQ(info.imei(), QStringLiteral("kept"));
}

}  // namespace
