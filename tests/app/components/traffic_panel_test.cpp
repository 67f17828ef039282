// The traffic panel's account half: the prompt, the stored expiry and the refresh against the
// real demo account server over HTTPS. The totals against a real sing-box are in
// traffic_panel_singbox_test.
#include "app/components/traffic_panel.h"

#include <QLabel>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <optional>

#include <gmock/gmock.h>

#include "app/account_api/api_client.h"
#include "app/components/page_stack.h"
#include "app/components/refresh_button.h"
#include "app/components/short_message.h"
#include "app/pages/settings_page.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/app_info_service.h"
#include "app/services/traffic_service.h"
#include "tests/app/support/fixed_control_api.h"
#include "tests/app/support/scripted_host.h"
#include "tests/app/support/test_ui_services.h"
#include "tests/app/support/trusted_test_pki.h"
#include "tests/support/demo_account_server.h"
#include "tests/support/screenshot.h"
#include "tests/support/spin_until.h"
#include "tests/support/store_test_environment.h"
#include "tests/support/wait_task.h"

namespace {

using norvi::test::spinUntil;
using namespace std::chrono_literals;
using norvi::test::DemoAccountServer;

const QString kUser = QStringLiteral("demo-user");
const QString kPassword = QStringLiteral("Pw-3e9a!secret");
const QColor kRed(0xF9, 0x5F, 0x5F);
const QColor kText(0x21, 0x21, 0x21);

// Members are built in the order declared: env from host.options(), traffic from controlApi, and
// ui only in makePanel(). A test first stores the account and the expiry and then calls
// makePanel(), because the panel reads both from the local store when it is created. What a test
// saves later takes effect through a refresh.
class TrafficPanelTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        // Both suites built on this fixture use the same static pointer. They run one after the
        // other, so each makes its own certificate folder here and deletes it at its end.
        // makeTrustedTestPki() has to succeed before startServer() can name server.pem and
        // server.key in it.
        pki_ = new QTemporaryDir();
        ASSERT_TRUE(norvi::test::makeTrustedTestPki(pki_->path()));
    }
    static void TearDownTestSuite() { delete pki_; }

    void SetUp() override {
        waitTask(env.services().appInfo().init());
        waitTask(env.services().apiSingbox().init());
        waitTask(env.services().appConfig().init());
        host.makeController(env.services());
        window.resize(400, 300);
    }

    void startServer(const QStringList& extra = {}) {
        // A failed ASSERT_TRUE returns from this helper only, not from the test that called it.
        // The extra arguments go after the fixed ones, so a test can add to them, such as
        // "--status", "500" for an answer with an error.
        ASSERT_TRUE(server.start(
            QStringList{"--profile", norvi::test::testSourceDir() + "/tests/fixtures/account/profile.json",
                        "--username", kUser, "--password", kPassword, "--cert", pki_->path() + "/server.pem",
                        "--key", pki_->path() + "/server.key"} +
            extra));
    }
    void configure(const QString& apiUrl = QStringLiteral("https://127.0.0.1:9")) {
        // The default address is for tests that never refresh. The others pass server.httpsUrl(),
        // so they call startServer() first.
        waitTask(env.services().appConfig().saveConfig(kUser, kPassword, false, apiUrl));
    }
    void storeExpiry(const QString& expiry) {
        waitTask(env.services().apiSingbox().setExpirationTime(expiry));
    }

    // The panel as the home page holds it, inside a page stack, its local load done.
    TrafficPanel* makePanel() {
        TrafficPanel::Options options;
        // Shortened from the defaults of 2 s and 3 s, so a test that waits for a message to vanish
        // takes only a fraction of a second.
        options.successMessageDuration = 300ms;
        options.failureMessageDuration = 300ms;
        ui.emplace(env.services(), &traffic);
        auto* root = new QWidget;
        auto* panel = new TrafficPanel(*(*ui), options, root);
        panel->setGeometry(16, 16, 368, 210);
        stack.setRootPage(root);
        stack.setParent(&window);
        stack.resize(window.size());
        window.show();
        // Runs the event loop for a moment so the panel's asynchronous local load can end; callers
        // read the section and the labels as soon as this returns.
        QTest::qWait(30);
        return panel;
    }
    QString section() const {
        // The page is told by its object name: "configPrompt" without an account,
        // "userInfoLoading" during a refresh with no known expiry, otherwise "accountDetails". The
        // lookup is not checked for null, so a panel has to exist.
        return window.findChild<QStackedWidget*>("accountSection")->currentWidget()->objectName();
    }
    QLabel* label(const char* name) const { return window.findChild<QLabel*>(name); }
    QString expiryText() const { return label("expiryValue")->toolTip(); }  // the whole text, never elided
    QColor expiryColour() const { return label("expiryValue")->palette().color(QPalette::WindowText); }
    RefreshButton* refreshButton() const { return window.findChild<RefreshButton*>("refreshButton"); }
    void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

    static inline QTemporaryDir* pki_ = nullptr;
    ScriptedHost host;
    StoreTestEnvironment env{host.options()};
    DemoAccountServer server;
    ControlApiSource controlApi = fixedControlApi(9);
    TrafficService traffic{controlApi};
    std::optional<TestUiServices> ui;  // made with the panel; outlives it
    QWidget window;
    // Declared after window although it becomes its child: members are destroyed in reverse order,
    // so the stack goes first and takes itself out of window's children. The other way round,
    // window would delete a member object.
    PageStack stack;
};

// Days left as the user counts them: whole days, truncated towards zero.
qint64 daysUntil(const QDateTime& when) {
    // 86'400'000 is the milliseconds of a day, and integer division drops the fraction: 12 hours
    // past is -43'200'000 and gives 0, 25 hours past is -90'000'000 and gives -1.
    return QDateTime::currentDateTime().msecsTo(when) / 86'400'000;
}

// One row of the table. stored and shown are functions so that values relative to the current time
// are worked out when the test runs, not when the table is registered. name also becomes the
// test's suffix, so it holds only letters, digits and underscores.
struct ExpiryCase {
    const char* name;
    std::function<QString()> stored;
    std::function<QString()> shown;
    bool red;
};

class TrafficPanelExpiry : public TrafficPanelTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(TrafficPanelExpiry, TextAndColour) {
    configure();
    storeExpiry(GetParam().stored());
    makePanel();
    EXPECT_EQ(section(), QStringLiteral("accountDetails"));
    EXPECT_EQ(expiryText(), GetParam().shown());
    EXPECT_EQ(expiryColour(), GetParam().red ? kRed : kText);
    EXPECT_EQ(label("usernameValue")->text(), kUser);
    if (QString(GetParam().name) == "renewal" || QString(GetParam().name) == "date_only")
        saveScreenshot(&window,
                       QStringLiteral("traffic_panel_expiry_%1").arg(QLatin1String(GetParam().name)));
}

QString local(const QDateTime& t, const char* format) {
    // The result carries no zone mark, so the panel has to read such a text as local time.
    return t.toLocalTime().toString(QString::fromLatin1(format));
}
QString dateWithDays(const QDate& d, qint64 days) {
    return QStringLiteral("%1 (剩余%2天)").arg(d.toString(QStringLiteral("yyyy-MM-dd"))).arg(days);
}

// A bare date counts from its midnight: at 15:00 the start of the day 13 days ahead is 12 days and
// 9 hours away, so 12 is shown. For past times the truncated count matters: 12 hours past still
// gives 0 and keeps the normal colour, 25 hours past gives -1 and asks for renewal in red.
INSTANTIATE_TEST_SUITE_P(
    Table, TrafficPanelExpiry,
    ::testing::Values(
        ExpiryCase{"empty", [] { return QString(); }, [] { return QStringLiteral("暂无到期时间信息"); },
                   false},
        ExpiryCase{"date_only",
                   [] { return QDate::currentDate().addDays(13).toString(QStringLiteral("yyyy-MM-dd")); },
                   [] { return dateWithDays(QDate::currentDate().addDays(13), 12); }, false},
        ExpiryCase{
            "t_separator",
            [] {
                // The extra hour is slack for the time between storing and reading: 5 days and
                // almost an hour truncates to 5, whereas exactly 5 days would already have become
                // 4 a moment later.
                return local(QDateTime::currentDateTime().addDays(5).addSecs(3600), "yyyy-MM-ddTHH:mm:ss");
            },
            [] { return dateWithDays(QDateTime::currentDateTime().addDays(5).addSecs(3600).date(), 5); },
            false},
        ExpiryCase{
            "space_and_fraction",
            [] {
                // Qt's format letters stop at milliseconds, so the six digits of fraction are
                // appended as text.
                return local(QDateTime::currentDateTime().addDays(40).addSecs(3600), "yyyy-MM-dd HH:mm:ss") +
                       QStringLiteral(".123456");
            },
            [] { return dateWithDays(QDateTime::currentDateTime().addDays(40).addSecs(3600).date(), 40); },
            false},
        ExpiryCase{
            "utc_z",
            [] {
                return QDateTime::currentDateTimeUtc().addDays(3).addSecs(3600).toString(
                           QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
                       "Z";
            },
            [] { return dateWithDays(QDateTime::currentDateTimeUtc().addDays(3).addSecs(3600).date(), 3); },
            false},
        ExpiryCase{"offset_names_the_utc_date", [] { return QStringLiteral("2031-05-01T03:00:00+08:00"); },
                   [] {
                       // 03:00 at +08:00 is 19:00 UTC on the day before, so the date shown is 30
                       // April although the stored text says 1 May.
                       return dateWithDays(QDate(2031, 4, 30),
                                           daysUntil(QDateTime(QDate(2031, 4, 30), QTime(19, 0), Qt::UTC)));
                   },
                   false},
        ExpiryCase{
            "twelve_hours_past",
            [] { return local(QDateTime::currentDateTime().addSecs(-12 * 3600), "yyyy-MM-dd HH:mm:ss"); },
            [] { return dateWithDays(QDateTime::currentDateTime().addSecs(-12 * 3600).date(), 0); }, false},
        ExpiryCase{
            "renewal",
            [] { return local(QDateTime::currentDateTime().addSecs(-25 * 3600), "yyyy-MM-dd HH:mm:ss"); },
            [] { return QStringLiteral("请续费后继续使用"); }, true},
        ExpiryCase{"unparsable", [] { return QStringLiteral("next tuesday"); },
                   [] { return QStringLiteral("时间格式错误"); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrafficPanelTest, WithoutAccountThePromptAsksForSettingsAndTheRefreshAfterwardsShowsTheAccount) {
    startServer();
    storeExpiry(QStringLiteral("2030-01-01"));  // ignored while no account is configured
    TrafficPanel* panel = makePanel();
    EXPECT_EQ(section(), QStringLiteral("configPrompt"));
    EXPECT_EQ(panel->expirationTime(), QString()) << "the local load takes the expiry only with an account";
    saveScreenshot(&window, QStringLiteral("traffic_panel_prompt"));

    QSignalSpy asked(panel, &TrafficPanel::settingsRequested);
    click(window.findChild<QWidget*>("configPrompt"));
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(stack.depth(), 0) << "the card opens no page itself";
    configure(server.httpsUrl());  // what the user saves on the settings page
    panel->refreshUserInfo();      // what the page does once the settings page has closed
    // The message is the sign that the refresh has ended, well or badly; 30 s is only the upper
    // limit.
    ASSERT_TRUE(spinUntil([&] { return ShortMessage::current(&window) != nullptr; }, 30000ms));
    EXPECT_EQ(ShortMessage::current(&window)->text(), QStringLiteral("用户信息更新成功"));
    EXPECT_EQ(section(), QStringLiteral("accountDetails"));
    EXPECT_EQ(expiryText(), dateWithDays(QDate(2099, 12, 31),
                                         daysUntil(QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59)))));
}

TEST_F(TrafficPanelTest, RefreshSuccessShowsTheNewExpiry) {
    startServer();
    configure(server.httpsUrl());
    storeExpiry(QStringLiteral("2030-01-01 00:00:00"));
    TrafficPanel* panel = makePanel();
    EXPECT_EQ(expiryText(),
              dateWithDays(QDate(2030, 1, 1), daysUntil(QDateTime(QDate(2030, 1, 1), QTime(0, 0)))));

    click(refreshButton());
    EXPECT_TRUE(panel->isLoadingUserInfo());
    EXPECT_EQ(section(), QStringLiteral("accountDetails")) << "with an expiry known only the button turns";
    EXPECT_TRUE(refreshButton()->isLoading());
    saveScreenshot(&window, QStringLiteral("traffic_panel_refreshing"));
    click(refreshButton());  // ignored while the refresh runs

    ASSERT_TRUE(spinUntil([&] { return ShortMessage::current(&window) != nullptr; }, 30000ms));
    ShortMessage* message = ShortMessage::current(&window);
    EXPECT_EQ(message->text(), QStringLiteral("用户信息更新成功"));
    EXPECT_EQ(message->kind(), ShortMessage::Kind::success);
    EXPECT_FALSE(panel->isLoadingUserInfo());
    EXPECT_FALSE(refreshButton()->isLoading());
    EXPECT_EQ(expiryText(), dateWithDays(QDate(2099, 12, 31),
                                         daysUntil(QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59)))));
    saveScreenshot(&window, QStringLiteral("traffic_panel_refresh_success"));
    EXPECT_EQ(QString::fromUtf8(env.logFiles()).count(QStringLiteral("开始重新请求用户信息")), 1)
        << "the second tap was ignored";
    EXPECT_TRUE(spinUntil(
        [&] {
            // deleteLater() is handled only when control returns to the right event loop level,
            // which polling may not reach. Sending the deferred deletes by hand lets an expired
            // message really go, so current() can return null.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return ShortMessage::current(&window) == nullptr;
        },
        2000ms))
        << "gone after its duration";
    EXPECT_EQ(TrafficPanel::Options{}.successMessageDuration, 2s);
    EXPECT_EQ(TrafficPanel::Options{}.failureMessageDuration, 3s);
}

TEST_F(TrafficPanelTest, RefreshFailureKeepsTheOldExpiry) {
    startServer({"--status", "500"});
    configure(server.httpsUrl());
    storeExpiry(QStringLiteral("2030-01-01 00:00:00"));
    TrafficPanel* panel = makePanel();
    const QString before = expiryText();
    click(refreshButton());
    ASSERT_TRUE(spinUntil([&] { return ShortMessage::current(&window) != nullptr; }, 30000ms));
    EXPECT_EQ(ShortMessage::current(&window)->text(), QStringLiteral("获取用户信息失败，请检查网络连接"));
    EXPECT_EQ(ShortMessage::current(&window)->kind(), ShortMessage::Kind::error);
    EXPECT_EQ(expiryText(), before);
    EXPECT_EQ(panel->expirationTime(), QStringLiteral("2030-01-01 00:00:00"));
    EXPECT_FALSE(refreshButton()->isLoading());
    saveScreenshot(&window, QStringLiteral("traffic_panel_refresh_failure"));
}

TEST_F(TrafficPanelTest, WithoutExpiryTheRefreshShowsTheLoadingRow) {
    startServer({"--no-answer"});
    configure(server.httpsUrl());
    // The timeout is static and so shared by the whole process: the old value is kept here and put
    // back for later tests. The server gives no answer, so the request runs into the shortened
    // limit of 1.5 s and ends as a failure.
    const auto timeout = ApiClient::transferTimeout();
    ApiClient::setTransferTimeout(1500ms);
    TrafficPanel* panel = makePanel();
    EXPECT_EQ(expiryText(), QStringLiteral("暂无到期时间信息"));
    click(refreshButton());
    // With no expiry to keep on screen, the loading row takes the place of the details, unlike the
    // refresh with a known expiry.
    EXPECT_EQ(section(), QStringLiteral("userInfoLoading"));
    saveScreenshot(&window, QStringLiteral("traffic_panel_loading"));
    ASSERT_TRUE(spinUntil([&] { return ShortMessage::current(&window) != nullptr; }, 30000ms));
    ApiClient::setTransferTimeout(timeout);
    EXPECT_EQ(ShortMessage::current(&window)->text(), QStringLiteral("获取用户信息失败，请检查网络连接"));
    EXPECT_EQ(section(), QStringLiteral("accountDetails"));
    EXPECT_FALSE(panel->isLoadingUserInfo());
}

TEST_F(TrafficPanelTest, CreationAndEndAreLogged) {
    configure();
    {
        TrafficPanel* panel = makePanel();
        EXPECT_EQ(label("uploadTotal")->text(), QStringLiteral("0B"));
        EXPECT_EQ(label("downloadTotal")->text(), QStringLiteral("0B"));
        EXPECT_EQ(panel->trafficTimer(), nullptr) << "no sampling while not connected";
        // Deleted by hand so that the closing line is logged before the log is read. Deletion also
        // takes the panel out of root's children, so root will not delete it again.
        delete panel;
    }
    const QStringList lines =
        QString::fromUtf8(env.logFiles()).split('\n').filter(QStringLiteral("[TrafficPanel]"));
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("[TrafficPanel] initState - 初始化流量面板")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("[TrafficPanel] dispose - 清理流量面板")));
    for (const QString& line : lines) EXPECT_TRUE(line.contains(QStringLiteral("[I]"))) << "info level";
}

TEST_F(TrafficPanelTest, SampleEndingAfterTheDisconnectKeepsTheReset) {
    // A control API that answers each sample after 400 ms, so samples are always under way.
    QWebSocketServer api(QStringLiteral("slow-control-api"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(api.listen(QHostAddress::LocalHost, 0));
    int opened = 0;
    QObject::connect(&api, &QWebSocketServer::newConnection, &api, [&] {
        while (QWebSocket* client = api.nextPendingConnection()) {
            ++opened;
            client->setParent(&api);
            // With client as the context object, the timer's call is dropped if the socket is
            // destroyed before the 400 ms are over.
            QTimer::singleShot(400, client, [client] {
                client->sendTextMessage(QStringLiteral(R"({"uploadTotal":1024,"downloadTotal":2048})"));
            });
        }
    });
    ControlApiSource slowApi = fixedControlApi(api.serverPort());
    TrafficService slow(slowApi);
    configure();
    ApiSingboxConfigModel profile;
    profile.userId = "3f1c2b9e-3333-4000-8000-00000000abcd";
    profile.servers = std::vector<ServerModel>{ServerModel{
        .address = "10.99.0.2", .port = 443, .protocol = "vless", .publicKey = "pk", .sni = "a.example"}};
    waitTask(env.services().apiSingbox().saveSingboxConfig(profile));
    TrafficPanel::Options options;
    // Far shorter than the 400 ms an answer takes, so the disconnect falls while an answer is
    // still due.
    options.samplePeriod = 50ms;
    const TestUiServices slowUi(env.services(), &slow);
    TrafficPanel panel(*slowUi, options);
    VpnService& vpn = env.services().vpn();
    waitTask(vpn.connect());
    ASSERT_TRUE(vpn.isConnected());
    // Waiting for real totals first matters: a panel that never received a sample would show 0
    // after the disconnect as well.
    ASSERT_TRUE(spinUntil([&] { return panel.downloadTotal() == 2048; }, 5000ms));
    EXPECT_EQ(panel.uploadTotal(), 1024);

    waitTask(vpn.disconnect());
    EXPECT_EQ(panel.downloadTotal(), 0);
    const int underWay = opened;
    QTest::qWait(700);  // the samples begun before the disconnect end now
    EXPECT_GT(underWay, 2);
    EXPECT_EQ(panel.uploadTotal(), 0);
    EXPECT_EQ(panel.downloadTotal(), 0);
    EXPECT_EQ(panel.findChild<QLabel*>("downloadTotal")->text(), QStringLiteral("0B"));
}

TEST_F(TrafficPanelTest, LongUserNameStaysOnOneLineWithAnEllipsis) {
    // The name has 52 + 40 = 92 characters, which would leave 4 pixels for each even across the
    // panel's whole width of 368.
    const QString longName =
        QStringLiteral("a-very-long-user-name-that-does-not-fit-in-the-card-%1").arg(QString(40, 'x'));
    waitTask(env.services().appConfig().saveConfig(longName, kPassword, false));
    makePanel();
    QLabel* name = label("usernameValue");
    EXPECT_TRUE(name->text().endsWith(QChar(0x2026))) << name->text().toStdString();
    // The shortened text fits the label, and a height below two lines shows that it was not
    // wrapped. The tooltip keeps the whole name.
    EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->width());
    EXPECT_EQ(name->toolTip(), longName);
    EXPECT_LT(name->height(), 2 * name->fontMetrics().height());
    saveScreenshot(&window, QStringLiteral("traffic_panel_long_name"));
}

}  // namespace
