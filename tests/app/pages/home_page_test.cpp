// The home page against the real controller, whose host side the test scripts (ScriptedHost).
#include "app/pages/home_page.h"

#include <QLabel>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <optional>

#include <gmock/gmock.h>

#include "app/components/connection_animation.h"
#include "app/components/page_stack.h"
#include "app/components/settings_icon.h"
#include "app/components/short_message.h"
#include "app/pages/settings_page.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/traffic_service.h"
#include "tests/app/support/fixed_control_api.h"
#include "tests/app/support/scripted_host.h"
#include "tests/app/support/test_ui_services.h"
#include "tests/support/screenshot.h"
#include "tests/support/spin_until.h"
#include "tests/support/store_test_environment.h"
#include "tests/support/wait_task.h"

namespace {

using norvi::test::spinUntil;
using namespace std::chrono_literals;
using Mark = ConnectionAnimation::Mark;

// Shared by the plain cases and both tables. Its members are public because the arrange functions
// in the tables are free lambdas that reach into the fixture from outside.
class HomePageTest : public ::testing::Test {
public:
    void SetUp() override {
        // Stored before a case makes the controller. Cases that need a page without an account
        // overwrite it with empty values, while the profile stays stored.
        waitTask(env.services().appConfig().saveConfig("alice", "pw-123456", false));
        ApiSingboxConfigModel profile;
        profile.userId = "3f1c2b9e-0000-4000-8000-00000000abcd";
        profile.expirationTime = "2099-01-01 00:00:00";
        profile.servers = std::vector<ServerModel>{ServerModel{
            .address = "10.99.0.2", .port = 443, .protocol = "vless", .publicKey = "pk", .sni = "a.example"}};
        waitTask(env.services().apiSingbox().saveSingboxConfig(profile));
        window.resize(420, 760);
    }
    void TearDown() override {
        // Some cases end with a call still held, such as connecting with start_vpn. Letting it go
        // and waiting until the controller is idle means no operation is under way when the
        // members are destroyed.
        for (const char* method : {"get_vpn_status", "start_vpn", "stop_vpn"}) host.release(method);
        spinUntil([&] { return !vpn().isProcessing(); });
    }

    VpnService& vpn() { return env.services().vpn(); }
    // Not part of SetUp, so a case can script the host first. The start_up case depends on this,
    // as it holds the very first status query.
    void makeController() { host.makeController(env.services()); }

    // The page inside a window of its own, as the main screen holds it.
    HomePage* makePage(std::chrono::milliseconds messageDuration = 4s) {
        HomePage::Options options;
        options.errorMessageDuration = messageDuration;
        // The services come before the page, which is built on them. The double dereference opens
        // the optional and then the TestUiServices inside it.
        ui.emplace(env.services(), &traffic);
        auto* page = new HomePage(*(*ui), options);
        stack.setRootPage(page);
        window.setCentralWidget(&stack);
        window.show();
        return page;
    }
    ConnectionAnimation* button() { return window.findChild<ConnectionAnimation*>("connectionAnimation"); }
    void tap() {
        QTest::mouseClick(button(), Qt::LeftButton, {},
                          QPoint(button()->width() / 2, button()->height() / 2));
    }

    QStringList logLines(const QString& part) const {
        return QString::fromUtf8(env.logFiles()).split('\n', Qt::SkipEmptyParts).filter(part);
    }

    // Declared first because env takes its options from it, so it also outlives env.
    ScriptedHost host;
    StoreTestEnvironment env{host.options()};
    // Sampling while connected goes to a port where nothing listens.
    ControlApiSource controlApi = fixedControlApi(9);
    TrafficService traffic{controlApi};
    std::optional<TestUiServices> ui;  // made with the page; outlives it
    // Stands in for the main window: direct children are stretched over the whole area. A
    // ShortMessage is left out, since stretching it would turn a small notice into a full-size
    // cover.
    struct Window : QWidget {
        void setCentralWidget(QWidget* w) {
            w->setParent(this);
            w->setGeometry(rect());
        }
        void resizeEvent(QResizeEvent*) override {
            for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (!child->inherits("ShortMessage")) child->setGeometry(rect());
        }
    } window;
    // Last on purpose: it becomes a child of window but is a member, not a heap object. Being
    // destroyed first, it takes itself off window's list of children, and window does not try to
    // delete it.
    PageStack stack;
};

// One row per state of the button. The name also ends up in the test's name and in the
// screenshot's file name, so it is limited to letters, digits and underscores.
struct StateCase {
    const char* name;
    std::function<void(HomePageTest&)> arrange;  // runs after the page shows the idle state
    bool makePageFirst;                          // false: the page is made after arrange()
    const char* label;
    Mark mark;
    qreal scale;
    QColor glow;
    // True in the rows where the controller is busy when the tap comes.
    bool tapIgnored;
};

class HomePageStates : public HomePageTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(HomePageStates, ButtonFollowsTheController) {
    const StateCase& c = GetParam();
    if (c.makePageFirst) {
        makeController();
        makePage();
        // Confirms the idle start, so that what is seen after arrange() is a change the page
        // followed and not its first state.
        ASSERT_EQ(button()->label(), QStringLiteral("未连接"));
        c.arrange(*this);
    } else {
        c.arrange(*this);
        makePage();
    }
    ConnectionAnimation* b = button();
    EXPECT_EQ(b->label(), QString::fromUtf8(c.label));
    EXPECT_EQ(b->mark(), c.mark);
    EXPECT_EQ(b->glowColor(), c.glow);
    // The base scale moves for 400 ms; a little slack for a busy machine's last frame.
    QTest::qWait(400);
    (void)QTest::qWaitFor([&] { return b->scale() == c.scale; }, 1000);
    // The wait before may run out without a word. This is the line that decides, and it reports
    // the value reached.
    EXPECT_DOUBLE_EQ(b->scale(), c.scale);
    // Six tenths of the window's width: 420 gives 252.
    EXPECT_EQ(b->width(), qRound(window.width() * 0.6));
    saveScreenshot(&window, QStringLiteral("home_%1").arg(QLatin1String(c.name)));

    const VpnService& controller = vpn();
    const bool processing = controller.isProcessing();
    // The host's call count is the measure of whether a tap got through, as a toggle has to talk
    // to the host.
    const auto callsBefore = host.calls.size();
    tap();
    // The result is not checked because both outcomes are valid: an accepted tap ends the wait
    // early, an ignored one uses up the full 300 ms.
    spinUntil([&] { return host.calls.size() > callsBefore; }, 300ms);
    if (c.tapIgnored) {
        EXPECT_EQ(host.calls.size(), callsBefore) << "a tap while processing sends nothing";
        EXPECT_EQ(controller.isProcessing(), processing);
        EXPECT_EQ(b->label(), QString::fromUtf8(c.label));
        EXPECT_TRUE(logLines("VPN正在处理中").isEmpty()) << "the page does not even ask the controller";
    } else {
        EXPECT_GT(host.calls.size(), callsBefore) << "a tap starts the toggle";
    }
}

// The strong glow belongs to connecting and to start-up. The other states use the pale one,
// disconnecting included.
const QColor kPale(0xE8, 0xF5, 0xE9);
const QColor kStrong(0x98, 0xD9, 0xA5);

INSTANTIATE_TEST_SUITE_P(
    Table, HomePageStates,
    ::testing::Values(StateCase{"idle", [](HomePageTest&) {}, true, "未连接", Mark::power, 0.9, kPale, false},
                      StateCase{"connecting",
                                [](HomePageTest& t) {
                                    // Held before the tap and not released by the case, so the
                                    // button stays in this state through the scale animation, the
                                    // screenshot and the second tap.
                                    t.host.hold("start_vpn");
                                    t.tap();
                                    ASSERT_TRUE(spinUntil([&] { return t.host.isHeld("start_vpn"); }));
                                },
                                true, "连接中...", Mark::progressRing, 1.05, kStrong, true},
                      StateCase{"connected",
                                [](HomePageTest& t) {
                                    t.tap();
                                    ASSERT_TRUE(spinUntil([&] { return t.vpn().isConnected(); }));
                                    // Being connected does not yet mean that the toggle has
                                    // finished, and a tap made too early would be ignored.
                                    ASSERT_TRUE(spinUntil([&] { return !t.vpn().isProcessing(); }));
                                },
                                true, "已连接", Mark::checkCircle, 1.1, kPale, false},
                      StateCase{"disconnecting",
                                [](HomePageTest& t) {
                                    t.tap();
                                    ASSERT_TRUE(spinUntil([&] { return !t.vpn().isProcessing(); }));
                                    // The hold is set once the connect is through. The second tap
                                    // then stops halfway, and the button keeps the connected scale
                                    // of 1.1 while it already shows the ring.
                                    t.host.hold("stop_vpn");
                                    t.tap();
                                    ASSERT_TRUE(spinUntil([&] { return t.host.isHeld("stop_vpn"); }));
                                },
                                true, "断开中...", Mark::progressRing, 1.1, kPale, true},
                      StateCase{"start_up",
                                [](HomePageTest& t) {
                                    // The controller's first status query is still out.
                                    t.host.hold("get_vpn_status");
                                    // The hold is already in place, so the controller stays busy
                                    // from its creation. That is why this row makes the page
                                    // afterwards: it must cope with a busy controller from its
                                    // first paint.
                                    t.makeController();
                                    ASSERT_TRUE(t.vpn().isProcessing());
                                    // Busy without an action is what sets start-up apart from
                                    // connecting, yet the row expects the same label, ring and
                                    // glow.
                                    ASSERT_EQ(t.vpn().currentAction(), VpnAction::idle);
                                },
                                false, "连接中...", Mark::progressRing, 1.05, kStrong, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The shown and the logged text are separate because they can differ: for a plain exception the
// message drops the "Exception: " that the log line keeps.
struct FailureCase {
    const char* name;
    std::function<void(ScriptedHost&)> arrange;
    const char* shown;   // the message's text
    const char* logged;  // the debug line's error text
};

class HomePageFailures : public HomePageTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HomePageFailures, ShownAsShortMessageForFourSeconds) {
    const FailureCase& c = GetParam();
    makeController();
    c.arrange(host);
    // A short duration, so the case can see the message go without waiting four seconds. The
    // default is checked on its own in the next line.
    makePage(300ms);
    EXPECT_EQ(HomePage::Options{}.errorMessageDuration, 4s);
    tap();
    ASSERT_TRUE(spinUntil([&] { return ShortMessage::current(&window) != nullptr; }));
    EXPECT_EQ(ShortMessage::current(&window)->text(), QString::fromUtf8(c.shown));
    EXPECT_EQ(ShortMessage::current(&window)->kind(), ShortMessage::Kind::plain);
    // The failure has put the button back to its idle label while the message is still up.
    EXPECT_EQ(button()->label(), QStringLiteral("未连接"));
    saveScreenshot(&window, QStringLiteral("home_failure_%1").arg(QLatin1String(c.name)));
    const QStringList logged = logLines(QStringLiteral("[HomePage]"));
    ASSERT_EQ(logged.size(), 1);
    // Compared from the end, as the line starts with the level and whatever the logger puts in
    // front of the text.
    EXPECT_TRUE(logged[0].endsWith(QStringLiteral("[HomePage] VPN切换失败: ") + QString::fromUtf8(c.logged)))
        << logged[0].toStdString();
    EXPECT_TRUE(logged[0].startsWith(QStringLiteral("[D]"))) << logged[0].toStdString();
    // Gone after its duration.
    EXPECT_TRUE(spinUntil(
        [&] {
            // The search below finds a message until it is really destroyed. Deletions asked for
            // with deleteLater() are not sure to happen while events are merely being processed,
            // so they are forced here.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return window.findChildren<ShortMessage*>().isEmpty();
        },
        2000ms));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HomePageFailures,
    ::testing::Values(
        FailureCase{"never_running", [](ScriptedHost& h) { h.startRuns = false; },
                    "VPN服务启动失败，请检查配置或网络连接",
                    "Exception: VPN服务启动失败，请检查配置或网络连接"},
        FailureCase{"host_error",
                    [](ScriptedHost& h) {
                        // Here the host itself refuses. The channel error reaches the user with
                        // code and message, and the log has the same text.
                        h.startErrorCode = "PROCESS_TERMINATED_IMMEDIATELY";
                        h.startErrorMessage = "sing-box exited: FATAL decode config";
                    },
                    "ChannelError(PROCESS_TERMINATED_IMMEDIATELY, sing-box exited: FATAL decode config)",
                    "ChannelError(PROCESS_TERMINATED_IMMEDIATELY, sing-box exited: FATAL decode config)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HomePageTest, PageGoneBeforeTheFailureOnlyLogs) {
    makeController();
    host.startErrorCode = "PROCESS_TERMINATED_IMMEDIATELY";
    host.startErrorMessage = "gone";
    host.hold("start_vpn");
    // A QPointer, as the page is deleted by hand while the stack still exists.
    QPointer<HomePage> page = makePage();
    tap();
    // The page may go only once the call is out, otherwise there would be no pending toggle to
    // outlive it.
    ASSERT_TRUE(spinUntil([&] { return host.isHeld("start_vpn"); }));
    delete page;
    // The scripted error comes back now, when the page that asked is gone. What is left of the
    // toggle must not touch the page: it logs the failure once and shows nothing.
    host.release("start_vpn");
    ASSERT_TRUE(spinUntil([&] { return !vpn().isProcessing(); }));
    // The controller may be idle a little before the rest of the toggle has run, so that gets some
    // time too.
    QTest::qWait(50);
    EXPECT_EQ(ShortMessage::current(&window), nullptr);
    EXPECT_EQ(logLines("[HomePage] VPN切换失败: ChannelError(PROCESS_TERMINATED_IMMEDIATELY, gone)").size(),
              1);
}

TEST_F(HomePageTest, GearPushesTheSettingsPageAndWaitsForIt) {
    makeController();
    HomePage* page = makePage();
    auto* gear = page->findChild<SettingsIcon*>("settingsIcon");
    ASSERT_NE(gear, nullptr);
    // Top right: its right edge near the page's.
    EXPECT_GT(gear->mapTo(page, QPoint(gear->width(), 0)).x(), page->width() - 30);
    // The push happens within the click, so the depth is checked without a wait. Depth counts the
    // pages above the root: 1 is the settings page, 0 the home page alone.
    QTest::mouseClick(gear, Qt::LeftButton);
    EXPECT_EQ(stack.depth(), 1);
    EXPECT_NE(qobject_cast<SettingsPage*>(stack.topPage()), nullptr);
    QTest::keyClick(&stack, Qt::Key_Escape);
    EXPECT_EQ(stack.depth(), 0);
    EXPECT_EQ(stack.currentWidget(), page);
}

TEST_F(HomePageTest, TheCardShowsTheAccountStoredWhileTheGearsSettingsPageWasOpen) {
    // Replaces the account from SetUp with an empty one, so the card begins with its prompt. The
    // profile is untouched, which is where the 2099 expiry further down comes from.
    waitTask(env.services().appConfig().saveConfig("", "", false));
    makeController();
    HomePage* page = makePage();
    // Looks the section up on each call, so a wait built on it follows the switch from the prompt
    // to the details.
    auto section = [&] {
        return page->findChild<QStackedWidget*>("accountSection")->currentWidget()->objectName();
    };
    ASSERT_TRUE(spinUntil([&] { return section() == QStringLiteral("configPrompt"); }));
    QTest::mouseClick(page->findChild<SettingsIcon*>("settingsIcon"), Qt::LeftButton);
    ASSERT_NE(qobject_cast<SettingsPage*>(stack.topPage()), nullptr);
    // What a save there stores, then the page closes.
    waitTask(env.services().appConfig().saveConfig("alice", "pw-123456", false));
    // Closing the settings page is the sole trigger here: nothing tells the card directly that an
    // account was stored.
    QTest::keyClick(&stack, Qt::Key_Escape);
    ASSERT_EQ(stack.depth(), 0);
    EXPECT_TRUE(spinUntil([&] { return section() == QStringLiteral("accountDetails"); }, 2000ms))
        << section().toStdString();
    EXPECT_EQ(page->findChild<QLabel*>("usernameValue")->toolTip(), QStringLiteral("alice"));
    EXPECT_THAT(page->findChild<QLabel*>("expiryValue")->toolTip().toStdString(),
                ::testing::HasSubstr("2099"));
}

// The card asks; the page opens the settings page and, once it closes, the card fetches the
// account (here from an address where nothing answers).
TEST_F(HomePageTest, TheCardsPromptOpensTheSettingsPageAndItsCloseRefreshesTheAccount) {
    waitTask(env.services().appConfig().saveConfig("", "", false));
    makeController();
    HomePage* page = makePage();
    auto* prompt = page->findChild<QWidget*>("configPrompt");
    ASSERT_NE(prompt, nullptr);
    // The prompt exists from the start but may be hidden until the card has read the account, and
    // a click should land on a visible widget.
    ASSERT_TRUE(spinUntil([&] { return prompt->isVisible(); }));
    QTest::mouseClick(prompt, Qt::LeftButton, {}, prompt->rect().center());
    ASSERT_EQ(stack.depth(), 1);
    ASSERT_NE(qobject_cast<SettingsPage*>(stack.topPage()), nullptr);
    waitTask(env.services().appConfig().saveConfig("alice", "pw-123456", false,
                                                   QStringLiteral("https://127.0.0.1:9")));
    QTest::keyClick(&stack, Qt::Key_Escape);
    ASSERT_EQ(stack.depth(), 0);
    // The case ends at the log line that announces the request. Its outcome does not matter, as
    // the address given above cannot answer.
    EXPECT_TRUE(
        spinUntil([&] { return !logLines(QStringLiteral("开始重新请求用户信息")).isEmpty(); }, 5000ms));
}

TEST_F(HomePageTest, LayoutTopToBottom) {
    makeController();
    HomePage* page = makePage();
    // Gives the layout a turn of the event loop, as positions read before it may be stale.
    QTest::qWait(20);
    auto* safeArea = page->findChild<QWidget*>("safeAreaTop");
    ASSERT_NE(safeArea, nullptr);
    EXPECT_EQ(safeArea->height(), 0) << "a desktop window has no top inset";
    auto* gear = page->findChild<QWidget*>("settingsIcon");
    auto* panel = page->findChild<QWidget*>("trafficPanel");
    const QRect b = button()->geometry();
    EXPECT_LT(gear->geometry().bottom(), b.top());
    // The panel's position is mapped to the page, so the comparison holds even if the panel sits
    // inside another container.
    EXPECT_LT(b.bottom(), panel->mapTo(page, QPoint()).y());
    // One pixel of slack covers integer rounding: a button of 252 in a page of 420 starts at 84,
    // and QRect puts its centre at 209, against 210 for half the page.
    EXPECT_NEAR(b.center().x(), page->width() / 2, 1);
    // The resize passes through Window::resizeEvent to the stack and on to the page, where six
    // tenths of 500 make 300.
    window.resize(500, 760);
    QTest::qWait(20);
    EXPECT_EQ(button()->width(), 300);
}

}  // namespace
