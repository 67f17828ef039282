// The settings page driven as a person would, against the demo account server over HTTPS.
#include "app/pages/settings_page.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/account_api/api_client.h"
#include "app/components/page_stack.h"
#include "app/components/password_field.h"
#include "app/components/progress_overlay.h"
#include "app/components/short_message.h"
#include "app/components/toggle_switch.h"
#include "app/pages/log_viewer_page.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/app_info_service.h"
#include "app/services/preferences_store.h"
#include "app/utils/account_import.h"
#include "tests/app/support/trusted_test_pki.h"
#include "tests/support/demo_account_server.h"
#include "tests/support/screenshot.h"
#include "tests/support/store_test_environment.h"
#include "tests/support/wait_task.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using norvi::test::DemoAccountServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The account given to the demo server. It differs from the stored account below, so a test can
// tell which of the two ended up in the settings.
const QString kUser = QStringLiteral("demo-user");
// Has 14 characters, the length the import test expects in the log. It contains neither a colon
// nor a hash, the characters that separate the parts of an import string.
const QString kPassword = QStringLiteral("Pw-3e9a!secret");
// The user id the tests expect in the profile after a successful save or import. TearDown also
// looks for it in the logs.
const QByteArray kUserId = "5f0c7a1e-3b7d-4c2a-9e61-0d4b8f2a7c93";
const QByteArray kPsk1 = "q7-Secret-Psk-Hk1-2b9e";
const QString kStoredUser = QStringLiteral("stored-user");
const QString kStoredPassword = QStringLiteral("stored-pw");

// The path starts at the source directory, so it does not depend on where the test is run from.
QString fixture(const char* name) {
    return norvi::test::testSourceDir() + QStringLiteral("/tests/fixtures/account/") + QLatin1String(name);
}

// Encodes whatever bytes it is given, including ones that break the format. AccountImport::encode
// takes the three parts separately and serves for the well-formed strings.
QString importString(const QByteArray& plain) {
    return QStringLiteral("sdwan://") + QString::fromLatin1(plain.toBase64());
}

// A window with the page stack, and a settings page pushed on it as the home page would.
class Screen {
public:
    // The page is made on the services `env` holds when it opens (a test may restart them).
    explicit Screen(StoreTestEnvironment& env) : env_(env) {
        window_.resize(420, 760);
        stack_ = new PageStack(&window_);
        // The empty root stands in for the home page. A depth of 0 therefore means that the
        // settings page has closed.
        stack_->setRootPage(new QWidget);
        window_.setLayout(new QVBoxLayout);
        window_.layout()->setContentsMargins(0, 0, 0, 0);
        window_.layout()->addWidget(stack_);
        window_.show();
    }

    // Can be called again after the page has closed. Each call makes a new result, a new account
    // setup and a new page, so nothing counted or returned by the earlier page carries over.
    SettingsPage* open() {
        // The push may end after this screen is gone (the stack's teardown ends it late).
        result_ = std::make_shared<std::optional<QVariant>>();
        // Comes before the page, which is built on this object.
        account_.emplace(env_.accountSetup());
        page_ = new SettingsPage(*account_, env_.services().appConfig());
        // The coroutine takes its values as parameters, because those are kept in its own frame.
        // Captures would belong to the temporary lambda, which is gone after this statement while
        // the push is still waiting. The result stays empty until the page closes.
        [](PageStack* stack, QWidget* page,
           std::shared_ptr<std::optional<QVariant>> result) -> QCoro::Task<void> {
            *result = co_await stack->push(page);
        }(stack_, page_, result_);
        return page_;
    }
    // If the page is deleted during the wait, page_ is null and the condition stays false until
    // the time is up.
    bool waitLoaded() {
        return QTest::qWaitFor([this] { return page_ && !page_->isLoading(); }, 5000);
    }

    // Looks up a child by object name and class together, so a widget of the right name but
    // another class is also reported as not found.
    template <typename T>
    T* find(const char* name) const {
        T* widget = page_ ? page_->findChild<T*>(QLatin1String(name)) : nullptr;
        if (!widget) ADD_FAILURE() << "no widget named " << name;
        return widget;
    }
    // The old text is cleared first, then the new one goes in key by key, so the field sees the
    // same events as from a keyboard.
    void type(const char* name, const QString& text) {
        auto* field = find<QLineEdit>(name);
        field->clear();
        QTest::keyClicks(field, text);
    }
    // With no position given, QTest clicks the centre of the widget.
    void click(const char* name) { QTest::mouseClick(find<QWidget>(name), Qt::LeftButton); }

    // The message in the bar at the bottom, or "" when none is shown.
    QString message(ShortMessage::Kind* kind = nullptr) const {
        // When no message is shown, the caller's kind is left as it was. Callers start it at its
        // default value before they ask.
        ShortMessage* shown = ShortMessage::current(&window_);
        if (shown && kind) *kind = shown->kind();
        return shown ? shown->text() : QString();
    }
    // Waits for the exact words. The long limit leaves room for a request to the demo server.
    bool waitMessage(const QString& text, int ms = 15000) const {
        return QTest::qWaitFor([&] { return message() == text; }, ms);
    }
    // A page that has closed counts as having no open progress layer.
    bool progressOpen() const { return page_ && find<ProgressOverlay>("progressOverlay")->isOpen(); }

    QWidget& window() { return window_; }
    PageStack* stack() const { return stack_; }
    SettingsPage* page() const { return page_; }
    // Empty while the page is open. After a save it holds true, after the back action an invalid
    // QVariant. Calling open() replaces the object behind this reference, so it should be asked
    // for again after that.
    const std::optional<QVariant>& result() const { return *result_; }

private:
    StoreTestEnvironment& env_;
    // Declared before window_ and so destroyed after it: the widgets in the window go first, and
    // the page among them was built on this account.
    std::optional<AccountSetup> account_;
    QWidget window_;
    PageStack* stack_;
    // Becomes null by itself when the page is deleted, which the checks of page_ above depend on.
    QPointer<SettingsPage> page_;
    std::shared_ptr<std::optional<QVariant>> result_ = std::make_shared<std::optional<QVariant>>();
};

// Runs the page on a store environment and a demo server that are new for each test, while the
// certificates are shared by the suite. A test stores its starting state and starts the server
// before it opens the page, since the page loads the settings as it opens.
class SettingsPageTest : public ::testing::Test {
protected:
    // Runs once per suite, not once per test. SettingsPageImport inherits it and is a suite of its
    // own, so it makes its own directory and deletes it at the end.
    static void SetUpTestSuite() {
        pki_ = new QTemporaryDir();
        ASSERT_TRUE(norvi::test::makeTrustedTestPki(pki_->path()));
    }
    static void TearDownTestSuite() { delete pki_; }

    void SetUp() override {
        // The services are loaded one after the other, each to its end, so the tests below can
        // read and store values at once.
        waitTask(env_.services().appInfo().init());
        waitTask(config().init());
        waitTask(profile().init());
    }
    // Runs after each test, so the failure paths are checked as well: neither password, nor the
    // user id, nor the key may appear in the log files.
    void TearDown() override {
        const QByteArray log = env_.logFiles();
        for (const QByteArray& secret : {kPassword.toUtf8(), kStoredPassword.toUtf8(), kUserId, kPsk1}) {
            EXPECT_FALSE(log.contains(secret)) << "secret in the log: " << secret.toStdString();
        }
    }

    AppConfigService& config() { return env_.services().appConfig(); }
    ApiSingboxService& profile() { return env_.services().apiSingbox(); }

    // Without the certificate arguments the server has plain HTTP alone. The extra arguments come
    // last. A failed start marks the test as failed but returns from this helper only.
    void startServer(const QStringList& extra = {}, bool https = true) {
        QStringList arguments{"--profile", fixture("profile.json"), "--username", kUser, "--password",
                              kPassword};
        if (https)
            arguments += {"--cert", pki_->path() + "/server.pem", "--key", pki_->path() + "/server.key"};
        ASSERT_TRUE(server_.start(arguments + extra));
    }
    // What an earlier session stored: an account, the server's address and a profile.
    void storeEarlierAccount(const QString& apiUrl) {
        // IPv6 is stored as off, so the tests that click the switch once expect it to be on
        // afterwards.
        waitTask(config().saveConfig(kStoredUser, kStoredPassword, false, apiUrl));
        const ApiSingboxConfigModel earlier{
            .userId = "earlier-id",
            .servers = std::vector<ServerModel>{{.address = "old.example", .port = 443}}};
        // The id differs from the demo profile's, which shows whether a later save has replaced
        // the profile.
        waitTask(profile().saveSingboxConfig(earlier));
    }
    // Returns the raw file, or nothing when it cannot be opened. Comparing these bytes before and
    // after an action reveals a change in any setting, not just in those a test names.
    QByteArray storedSettings() const {
        QFile ini(env_.iniFile());
        return ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray();
    }
    std::string log() const { return env_.logFiles().toStdString(); }

    // The order matters: screen_ takes a reference to env_, so env_ is built before it and
    // destroyed after it.
    StoreTestEnvironment env_;
    DemoAccountServer server_;
    Screen screen_{env_};
    static inline QTemporaryDir* pki_ = nullptr;
};

TEST_F(SettingsPageTest, LoadsTheStoredSettingsAndShowsTheVersion) {
    // Stored with IPv6 on, so the switch has to show a value that was read and the click further
    // down can turn it off.
    waitTask(config().saveConfig(kStoredUser, kStoredPassword, true));
    screen_.open();
    // The event loop has not run since open(), so loading cannot have finished and the buttons
    // must still be locked.
    EXPECT_TRUE(screen_.page()->isLoading());
    EXPECT_FALSE(screen_.find<QPushButton>("saveButton")->isEnabled());
    EXPECT_FALSE(screen_.find<QPushButton>("importButton")->isEnabled());
    saveScreenshot(&screen_.window(), QStringLiteral("settings_loading"));

    ASSERT_TRUE(screen_.waitLoaded());
    EXPECT_EQ(screen_.find<QLineEdit>("usernameField")->text(), kStoredUser);
    auto* password = screen_.find<PasswordField>("passwordField");
    EXPECT_EQ(password->text(), kStoredPassword);
    EXPECT_TRUE(screen_.find<ToggleSwitch>("ipv6Switch")->isChecked());
    EXPECT_EQ(screen_.find<QLabel>("versionLabel")->text(), QStringLiteral("版本号: 1.0.0+1"));
    EXPECT_TRUE(screen_.find<QPushButton>("saveButton")->isEnabled());
    EXPECT_EQ(screen_.find<QLineEdit>("usernameField")->placeholderText(), QStringLiteral("请输入用户名"));
    EXPECT_EQ(password->placeholderText(), QStringLiteral("请输入密码"));
    EXPECT_EQ(screen_.find<QPlainTextEdit>("importField")->placeholderText(),
              QStringLiteral("请输入 sdwan:// 格式的字符串"));
    EXPECT_FALSE(screen_.find<QLabel>("usernameError")->isVisible());

    // Masked with a crossed-out eye; the eye shows the password and turns into an open eye.
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // The drawn eye cannot be read from the action, so its state is taken from this property.
    EXPECT_TRUE(password->visibilityAction()->property("crossed").toBool());
    saveScreenshot(&screen_.window(), QStringLiteral("settings_filled"));
    // QLineEdit shows an added action as a tool button inside the field. Clicking that button
    // tests the way a person takes, which triggering the action directly would skip.
    auto buttons = password->findChildren<QToolButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    QTest::mouseClick(buttons.first(), Qt::LeftButton);
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    EXPECT_FALSE(password->visibilityAction()->property("crossed").toBool());
    saveScreenshot(&screen_.window(), QStringLiteral("settings_password_shown"));
    QTest::mouseClick(buttons.first(), Qt::LeftButton);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // The switch changes only the page: nothing is stored without a save.
    screen_.click("ipv6Switch");
    EXPECT_FALSE(screen_.find<ToggleSwitch>("ipv6Switch")->isChecked());
    EXPECT_TRUE(config().enableIpv6());
}

TEST_F(SettingsPageTest, UnreadableSettingsEndLoadingWithTheError) {
    {
        // Writes a value that is not a boolean past the config service. The block closes the
        // QSettings object before the environment restarts and the file is read again.
        QSettings raw(env_.iniFile(), QSettings::IniFormat);
        raw.setValue("enable_ipv6", "maybe");
        raw.sync();
    }
    env_.restart();  // the stores read the file afresh
    screen_.open();
    ASSERT_TRUE(screen_.waitLoaded());
    ShortMessage::Kind kind{};
    // Only the beginning is compared, because the rest of the message carries the cause.
    EXPECT_THAT(screen_.message(&kind).toStdString(), StartsWith("加载设置失败: "));
    EXPECT_EQ(kind, ShortMessage::Kind::error);
    // A failed load must not leave the page locked: the user can still enter new settings and save
    // them.
    EXPECT_TRUE(screen_.find<QPushButton>("saveButton")->isEnabled());
}

// The page in the product's own look, as the home page: its green on the primary action and the
// switch, white rounded cards on a pale green page.
TEST_F(SettingsPageTest, DrawnInTheProductsLook) {
    screen_.open();
    ASSERT_TRUE(screen_.waitLoaded());
    // Set to off first, so that the click below turns it on whatever was loaded.
    screen_.find<ToggleSwitch>("ipv6Switch")->setChecked(false);
    screen_.click("ipv6Switch");
    ASSERT_TRUE(screen_.find<ToggleSwitch>("ipv6Switch")->isChecked());
    QTest::qWait(50);
    const QImage shot = screen_.window().grab().toImage();
    // The picture is of the whole window, so an offset inside a widget is translated to window
    // coordinates before the pixel is read.
    auto at = [&](const char* name, QPoint offset) {
        QWidget* widget = screen_.find<QWidget>(name);
        return shot.pixelColor(widget->mapTo(&screen_.window(), offset));
    };
    auto* button = screen_.find<QPushButton>("importButton");
    // Six pixels in from the left edge and halfway down is inside the button but beside its
    // centred caption, so the plain background is measured.
    EXPECT_EQ(at("importButton", QPoint(6, button->height() / 2)), QColor(0x2E, 0x7D, 0x32))
        << "primary action";
    EXPECT_EQ(at("ipv6Switch", QPoint(8, 13)), QColor(0x43, 0xA0, 0x47)) << "switch on";
    auto* card = screen_.page()->findChild<QWidget*>("settingsCard");
    ASSERT_NE(card, nullptr);
    const QPoint cardOrigin = card->mapTo(&screen_.window(), QPoint());
    EXPECT_EQ(shot.pixelColor(cardOrigin + QPoint(card->width() / 2, card->height() / 2)), QColor(Qt::white));
    // This point is inside the card's rectangle but outside its rounded corner, so the page shows
    // through.
    EXPECT_EQ(shot.pixelColor(cardOrigin + QPoint(1, 1)), QColor(0xF1, 0xF8, 0xE9)) << "a rounded corner";
    // Four pixels to the left of the card, at half its height, is the page itself.
    EXPECT_EQ(shot.pixelColor(cardOrigin - QPoint(4, 0) + QPoint(0, card->height() / 2)),
              QColor(0xF1, 0xF8, 0xE9))
        << "the page";
    auto* field = screen_.find<QLineEdit>("usernameField");
    const QPoint fieldOrigin = field->mapTo(&screen_.window(), QPoint());
    // The outermost corner pixel lies beyond the field's curve and shows the white card behind it.
    // A square border would be seen here.
    EXPECT_EQ(shot.pixelColor(fieldOrigin + QPoint(0, 0)), QColor(Qt::white)) << "a rounded field";
    EXPECT_EQ(shot.pixelColor(fieldOrigin + QPoint(field->width() / 2, field->height() / 2)),
              QColor(Qt::white));
    saveScreenshot(&screen_.window(), QStringLiteral("settings_look"));
}

// Needs no fixture, because versionLine is a static function of the text alone. An empty version
// gives the words for an unknown one.
TEST(SettingsPageVersion, VersionLine) {
    EXPECT_EQ(SettingsPage::versionLine("1.2.4+1"), QStringLiteral("版本号: 1.2.4+1"));
    EXPECT_EQ(SettingsPage::versionLine(""), QStringLiteral("版本号: 未知版本"));
}

TEST_F(SettingsPageTest, InvalidFormShowsFieldMessagesAndStoresNothing) {
    // No server is started in this test: a form that fails validation must stop before any request
    // is made.
    storeEarlierAccount(QStringLiteral("https://127.0.0.1:1"));
    const QByteArray before = storedSettings();
    screen_.open();
    ASSERT_TRUE(screen_.waitLoaded());
    struct Case {
        const char* name;
        QString username, password;
        QString usernameError, passwordError;
    };
    // The cases run on one page in this order, so they also show that a new save clears the old
    // messages. After "both empty", the second case expects the password message to be gone. An
    // empty expected text means that the label is hidden.
    for (const Case& c : {Case{"both empty", "", "", "请输入用户名", "请输入密码"},
                          Case{"spaces only name", "   ", "pw", "请输入用户名", ""},
                          Case{"spaces only password", "user", " \t ", "", "请输入密码"}}) {
        screen_.type("usernameField", c.username);
        screen_.type("passwordField", c.password);
        screen_.click("saveButton");
        EXPECT_EQ(screen_.find<QLabel>("usernameError")->isVisible(), !c.usernameError.isEmpty()) << c.name;
        EXPECT_EQ(screen_.find<QLabel>("usernameError")->text(), c.usernameError) << c.name;
        EXPECT_EQ(screen_.find<QLabel>("passwordError")->isVisible(), !c.passwordError.isEmpty()) << c.name;
        EXPECT_EQ(screen_.find<QLabel>("passwordError")->text(), c.passwordError) << c.name;
        EXPECT_FALSE(screen_.progressOpen()) << c.name;
        EXPECT_EQ(screen_.message(), QString()) << c.name;
        if (std::string_view(c.name) == "both empty") {
            QTest::qWait(50);  // the form's layout settles as it would before the next frame
            saveScreenshot(&screen_.window(), "settings_validation");
        }
    }
    // Leaves time for a late write before the file is compared with its earlier bytes.
    QTest::qWait(100);
    EXPECT_EQ(storedSettings(), before);
    EXPECT_EQ(config().username(), kStoredUser);
    EXPECT_EQ(screen_.stack()->topPage(), screen_.page());
    const std::string text = log();
    EXPECT_THAT(text, HasSubstr("[SettingsPage] 开始保存设置..."));
    // The warning tag is followed by the sequence that resets the colour, and then by the time.
    // The log files keep these bytes.
    EXPECT_THAT(text, HasSubstr("[W]\x1b[0m TIME: "));
    EXPECT_THAT(text, HasSubstr("[SettingsPage] 表单验证失败"));
    // This line is written when the local save begins, so its absence shows that the save ended at
    // validation.
    EXPECT_THAT(text, ::testing::Not(HasSubstr("[SettingsPage] 开始保存基础配置到本地...")));
    // Typing alone does not validate: the messages stay until the next save.
    screen_.type("usernameField", "someone");
    // The last case left the password message on screen, and typing in the other field must not
    // remove it.
    EXPECT_TRUE(screen_.find<QLabel>("passwordError")->isVisible());
}

// Follows one save from the click to the closed page: the progress layer, the message, the short
// delay and then the result. After that it compares what was stored and logged.
TEST_F(SettingsPageTest, SaveStoresSettingsAndProfileAndClosesHalfASecondLater) {
    startServer();
    storeEarlierAccount(server_.httpsUrl());
    screen_.open();
    ASSERT_TRUE(screen_.waitLoaded());
    // The blanks around the name and after the password must be gone from the stored values
    // checked below.
    screen_.type("usernameField", "  " + kUser + " ");
    screen_.type("passwordField", kPassword + "  ");
    screen_.click("ipv6Switch");
    screen_.click("saveButton");
    // The request is under way: the modal indicator covers the page.
    EXPECT_TRUE(screen_.progressOpen());
    // The form fits the window: no scroll bar behind the layer either.
    EXPECT_FALSE(screen_.find<QScrollArea>("settingsForm")->verticalScrollBar()->isVisible());
    saveScreenshot(&screen_.window(), QStringLiteral("settings_progress"));
    // The back actions are blocked under the layer: the save ends on the page that started it.
    auto* overlay = screen_.find<ProgressOverlay>("progressOverlay");
    // A back click or Escape that reached the page would close it in the middle of the request.
    // The layer takes them, also above the title bar.
    QTest::mouseClick(overlay, Qt::BackButton, {}, overlay->rect().center());
    QTest::mouseClick(overlay, Qt::BackButton, {}, QPoint(20, 20));  // over the title bar
    QTest::keyClick(overlay, Qt::Key_Escape);
    EXPECT_EQ(screen_.stack()->topPage(), screen_.page());
    EXPECT_FALSE(screen_.result().has_value());

    ASSERT_TRUE(screen_.waitMessage(QStringLiteral("设置保存成功")));
    // The clock starts when the wait notices the message, slightly after it appeared. That is why
    // the limit below is 400 ms and not the full half second.
    QElapsedTimer shown;
    shown.start();
    ShortMessage::Kind kind{};
    screen_.message(&kind);
    EXPECT_EQ(kind, ShortMessage::Kind::success);
    EXPECT_FALSE(screen_.progressOpen());
    // The message comes first and the page is still open: the result must not be there yet.
    EXPECT_FALSE(screen_.result().has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen_.result().has_value(); }, 3000));
    EXPECT_GE(shown.elapsed(), 400);
    EXPECT_EQ(*screen_.result(), QVariant(true));
    // Only the root page is left on the stack.
    EXPECT_EQ(screen_.stack()->depth(), 0);

    EXPECT_EQ(config().username(), kUser);
    EXPECT_EQ(config().password(), kPassword);
    EXPECT_TRUE(config().enableIpv6());
    // The address stored by the earlier session is used for the request and kept by the save.
    EXPECT_EQ(config().apiUrl(), server_.httpsUrl());
    EXPECT_EQ(profile().userId().toUtf8(), kUserId);
    EXPECT_EQ(profile().servers().size(), 2u);
    const std::string text = log();
    // Each line is searched for separately, so this checks that the steps were logged but not
    // their order.
    for (const char* line :
         {"[SettingsPage] 开始保存基础配置到本地...", "[SettingsPage] 基础配置保存成功",
          "[SettingsPage] 开始请求远程APP信息...",
          "[SettingsPage] 收到API响应数据:", "  - 响应数据类型: object", "  - Servers字段类型: array",
          "  - Servers字段内容: ", "[SettingsPage] 开始转换API数据模型...",
          "[SettingsPage] API数据模型转换成功", "  - 用户ID: 已提供", "  - 服务器数量: 2",
          "[SettingsPage] 开始保存SingBox配置到本地...", "[SettingsPage] SingBox配置保存成功",
          "[SettingsPage] 所有保存操作完成", "[SettingsPage] 已清除SingBox配置文件缓存"}) {
        EXPECT_THAT(text, HasSubstr(line));
    }
}

// A failure after the request has begun leaves a mixed state on purpose of the test's
// expectations: the new credentials are already stored, while the profile is still the earlier
// one.
TEST_F(SettingsPageTest, FailedSaveKeepsCredentialsAndProfileAndStaysOpen) {
    startServer({"--status", "500"});
    storeEarlierAccount(server_.httpsUrl());
    screen_.open();
    ASSERT_TRUE(screen_.waitLoaded());
    screen_.type("usernameField", kUser);
    screen_.type("passwordField", kPassword);
    screen_.click("saveButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen_.message().startsWith("保存设置失败: "); }, 15000));
    ShortMessage::Kind kind{};
    EXPECT_THAT(screen_.message(&kind).toStdString(),
                StartsWith("保存设置失败: HTTP请求失败: 服务器返回状态码 500"));
    EXPECT_EQ(kind, ShortMessage::Kind::error);
    EXPECT_FALSE(screen_.progressOpen());
    // Longer than the half second after which a successful save closes the page, so a closing that
    // was wrongly scheduled would have happened by now.
    QTest::qWait(700);
    EXPECT_EQ(screen_.stack()->topPage(), screen_.page());
    EXPECT_FALSE(screen_.result().has_value());
    EXPECT_EQ(config().username(), kUser);
    EXPECT_EQ(config().password(), kPassword);
    EXPECT_EQ(config().apiUrl(), server_.httpsUrl());
    // The profile is replaced only after a usable answer, so the earlier id is still there.
    EXPECT_EQ(profile().userId(), QStringLiteral("earlier-id"));
    EXPECT_THAT(log(), HasSubstr("[SettingsPage] 保存设置失败"));
}

TEST_F(SettingsPageTest, BadImportStringsShowTheirMessageStoreNothingAndLeaveThePageUsable) {
    // The refused strings need no server. It is running for the good import at the end.
    startServer();
    storeEarlierAccount(QStringLiteral("https://earlier.example"));
    const QByteArray before = storedSettings();
    screen_.open();
    ASSERT_TRUE(screen_.waitLoaded());
    struct Case {
        const char* name;
        QString input;
        QString message;
    };
    const Case cases[] = {
        {"empty", "  ", "请输入导入字符串"},
        {"no prefix", QString::fromLatin1(QByteArray("u:p#https://a").toBase64()),
         "导入格式错误，应以 sdwan:// 开头"},
        {"not base64", "sdwan://%%%not-base64%%%", "导入失败: 导入字符串不是有效的Base64编码"},
        // The account of the earlier session stays: a cut-off string is not decoded into a
        // shorter address.
        {"last character cut", "sdwan://YWxpY2U6czNjcmV0I2h0dHBzOi8vYXBpLmV4YW1wbGUub3J",
         "导入失败: 导入字符串不是有效的Base64编码"},
        {"one character", "sdwan://Y", "导入失败: 导入字符串不是有效的Base64编码"},
        {"not utf-8", importString("u:\xff\xfe#https://a"), "导入失败: 导入字符串解码后不是有效的UTF-8文本"},
        {"two hashes", importString("u:p#https://a#b"), "导入格式错误，应为 username:password#apiURL 格式"},
        {"colon in password", importString("u:p:q#https://a"),
         "导入格式错误，用户名和密码应为 username:password 格式"},
        {"incomplete", importString("u:#https://a"), "导入数据不完整"},
        {"just too long", importString(QByteArray("u:p#https://") + QByteArray(3100, 'a')),
         "导入失败: 导入字符串过长"},
        {"control characters", importString("u\n[E] forged:p#https://a"),
         "导入失败: 导入字符串解码后含有控制字符"},
    };
    // The message is read right after the click without any waiting, so a string must be refused
    // before a request starts. The stored file is compared after each row to name the one that
    // changed it.
    for (const Case& c : cases) {
        screen_.find<QPlainTextEdit>("importField")->setPlainText(c.input);
        screen_.click("importButton");
        ShortMessage::Kind kind{};
        EXPECT_EQ(screen_.message(&kind), c.message) << c.name;
        EXPECT_EQ(kind, ShortMessage::Kind::error) << c.name;
        EXPECT_FALSE(screen_.progressOpen()) << c.name;
        EXPECT_EQ(storedSettings(), before) << c.name;
    }
    // A megabyte pasted into the field is refused at once, with the same words.
    auto* field = screen_.find<QPlainTextEdit>("importField");
    field->setPlainText(QStringLiteral("sdwan://"));
    field->moveCursor(QTextCursor::End);
    // The 1,048,576 bytes become 1,398,104 Base64 characters on the clipboard.
    QGuiApplication::clipboard()->setText(QString::fromLatin1(QByteArray(1 << 20, 'a').toBase64()));
    QElapsedTimer pasting;
    pasting.start();
    // Pasting by key goes through the field's own paste handling, which setPlainText in the loop
    // above does not use.
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_LT(pasting.elapsed(), 2000);
    EXPECT_EQ(screen_.message(), QStringLiteral("导入失败: 导入字符串过长"));
    // The paste is refused as a whole; no shortened part of it may remain in the field.
    EXPECT_EQ(field->toPlainText(), QStringLiteral("sdwan://"));
    screen_.click("importButton");
    // The prefix alone has the right beginning but nothing after it, so the complaint is about the
    // format of the content.
    EXPECT_EQ(screen_.message(), QStringLiteral("导入格式错误，应为 username:password#apiURL 格式"));
    EXPECT_EQ(storedSettings(), before);

    EXPECT_EQ(screen_.find<QLineEdit>("usernameField")->text(), kStoredUser);
    // The name with the line break must not have reached the log in any form, not even as part of
    // an error.
    EXPECT_THAT(log(), ::testing::Not(HasSubstr("forged")));

    // Still usable: a good string imports on the same page.
    screen_.find<QPlainTextEdit>("importField")
        ->setPlainText(AccountImport::encode(kUser, kPassword, server_.httpsUrl()));
    // The refused strings must not have left the page locked or a progress layer open.
    screen_.click("importButton");
    ASSERT_TRUE(screen_.waitMessage(QStringLiteral("导入成功"))) << screen_.message().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen_.result().has_value(); }, 3000));
    EXPECT_EQ(config().apiUrl(), server_.httpsUrl());
}

// https chooses which of the server's addresses is used, withScheme whether the scheme is part of
// the imported text. The name becomes part of the test's name.
struct ImportCase {
    const char* name;
    bool https;
    bool withScheme;
};

// Adds the parameter to the settings fixture, so the start, the helpers and the log check for
// secrets apply here too.
class SettingsPageImport : public SettingsPageTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(SettingsPageImport, FillsTheFieldsStoresTheAddressAndCloses) {
    const ImportCase& c = GetParam();
    startServer({}, c.https);
    storeEarlierAccount(QStringLiteral("https://earlier.example"));
    const QString address = c.https ? server_.httpsUrl() : server_.httpUrl();
    // Cuts the scheme off. In an https address the separator is at index 5, so the text from index
    // 8 on is kept, which is the host and the port.
    const QString typed = c.withScheme ? address : address.mid(address.indexOf("://") + 3);
    screen_.open();
    ASSERT_TRUE(screen_.waitLoaded());
    // The import string says nothing about IPv6. The switch is turned on here to show that an
    // import stores the page's current choice with the account.
    screen_.click("ipv6Switch");
    screen_.find<QPlainTextEdit>("importField")
        ->setPlainText("  " + AccountImport::encode(kUser, kPassword, typed) + "\n");
    screen_.click("importButton");
    // The import goes straight on to the request, without a separate click on save.
    EXPECT_TRUE(screen_.progressOpen());
    ASSERT_TRUE(screen_.waitMessage(QStringLiteral("导入成功"))) << screen_.message().toStdString();
    EXPECT_EQ(screen_.find<QLineEdit>("usernameField")->text(), kUser);
    EXPECT_EQ(screen_.find<QLineEdit>("passwordField")->text(), kPassword);
    EXPECT_TRUE(screen_.find<QPlainTextEdit>("importField")->toPlainText().isEmpty());
    EXPECT_FALSE(screen_.progressOpen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen_.result().has_value(); }, 3000));
    EXPECT_EQ(*screen_.result(), QVariant(true));

    // The stored address is the full one in each case: https was added where the scheme was
    // missing, and a plain http address was not changed.
    EXPECT_EQ(config().apiUrl(), address);
    EXPECT_EQ(config().username(), kUser);
    EXPECT_EQ(config().password(), kPassword);
    EXPECT_TRUE(config().enableIpv6());
    EXPECT_EQ(profile().userId().toUtf8(), kUserId);
    const std::string text = log();
    // The log may name the user but shows stars for the password, and the line below gives only
    // its length.
    EXPECT_THAT(text, HasSubstr("[SettingsPage] 导入字符串解码成功: demo-user:***#"));
    EXPECT_THAT(text, HasSubstr("  - password: 14位"));
    EXPECT_THAT(text, HasSubstr("[SettingsPage] 配置保存成功，开始拉取数据..."));
    // Compares two yes-or-no values: the line about the added prefix must be there when the scheme
    // was missing and must be absent when it was given.
    EXPECT_EQ(text.find("URL 自动添加 https:// 前缀: " + address.toStdString()) != std::string::npos,
              !c.withScheme);
}

// The last argument builds the test names from the case names. GoogleTest accepts only letters,
// digits and underscores there, so a new case must keep to them.
INSTANTIATE_TEST_SUITE_P(Addresses, SettingsPageImport,
                         ::testing::Values(ImportCase{"no_scheme_gets_https", true, false},
                                           ImportCase{"https_kept", true, true},
                                           ImportCase{"http_kept", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsPageTest, FiveClicksOnTheVersionOpenTheLogViewer) {
    screen_.open();
    ASSERT_TRUE(screen_.waitLoaded());
    // Four clicks are one short of the number needed: they are counted, but the settings page
    // stays on top.
    for (int i = 0; i < 4; ++i) screen_.click("versionLabel");
    EXPECT_EQ(screen_.stack()->topPage(), screen_.page());
    EXPECT_EQ(screen_.page()->versionTapCount(), 4);
    screen_.click("versionLabel");
    EXPECT_NE(qobject_cast<LogViewerPage*>(screen_.stack()->topPage()), nullptr);
    // The count goes back to zero when the viewer opens, so opening it again takes another five
    // clicks.
    EXPECT_EQ(screen_.page()->versionTapCount(), 0);
}

TEST_F(SettingsPageTest, FourClicksThenReopeningStartsTheCountAgain) {
    screen_.open();
    ASSERT_TRUE(screen_.waitLoaded());
    for (int i = 0; i < 4; ++i) screen_.click("versionLabel");
    // The page is closed while its count stands at four.
    screen_.click("backButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen_.result().has_value(); }, 1000));
    EXPECT_FALSE(screen_.result()->isValid());  // the back action returns nothing
    // This builds a new page with a new result. If the count outlived the page, the next click
    // would be the fifth and open the log viewer.
    screen_.open();
    ASSERT_TRUE(screen_.waitLoaded());
    screen_.click("versionLabel");
    EXPECT_EQ(screen_.stack()->topPage(), screen_.page());
    EXPECT_EQ(screen_.page()->versionTapCount(), 1);
}

}  // namespace
