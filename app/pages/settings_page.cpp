/*
 * Builds the settings form and connects it to the stored configuration and the shared account
 * flows. The constructor lays out a loading view and the form, shows the loading view, and reads
 * the stored settings from a zero-delay timer, after which the form takes over. Saving and
 * importing are coroutines that pass the field values to AccountSetup, follow its progress through
 * callbacks, and turn the outcome into field errors, short messages or a delayed close. The page
 * can be destroyed while such a coroutine is suspended, so each one holds a QPointer and tests it
 * before touching a member again.
 */
#include "app/pages/settings_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/account_api/api_client.h"
#include "app/account_api/common_dao.h"
#include "app/components/import_field.h"
#include "app/components/page_look.h"
#include "app/components/page_stack.h"
#include "app/components/password_field.h"
#include "app/components/progress_overlay.h"
#include "app/components/progress_ring.h"
#include "app/components/settings_card.h"
#include "app/components/short_message.h"
#include "app/components/title_bar.h"
#include "app/components/toggle_switch.h"
#include "app/flows/account_setup.h"
#include "app/logging/logger_service.h"
#include "app/pages/log_viewer_page.h"
#include "app/services/app_config_service.h"
#include "app/utils/account_import.h"
#include "app/utils/errors.h"

namespace {
using namespace std::chrono_literals;

const QString kTag = QStringLiteral("[SettingsPage] ");
constexpr auto kSuccessDuration = 2s;
constexpr auto kErrorDuration = 3s;
constexpr int kVersionTapsToOpenLogs = 5;

QLabel* fieldLabel(const QString& text, QWidget* parent) {
    return new QLabel(text, parent);
}

QLabel* errorLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    label->hide();
    return label;
}

// type_name() gives a fixed ASCII word such as "object" or "array", so Latin-1 conversion loses
// nothing.
QString kindOf(const nlohmann::ordered_json& value) {
    return QString::fromLatin1(value.type_name());
}

// dump() without an indent gives the whole value on one line, so it stays a single log message.
QString jsonText(const nlohmann::ordered_json& value) {
    return QString::fromStdString(value.dump());
}

// The page's own trace of the account API's answer, before the shared flow converts it.
void traceAnswer(const nlohmann::ordered_json& answer) {
    LoggerService::d(kTag + QStringLiteral("收到API响应数据:"));
    LoggerService::d(QStringLiteral("  - 响应数据类型: ") + kindOf(answer));
    QStringList keys;
    // items() on an array would yield its indexes as keys, so only an object fills the list. Other
    // answers log an empty pair of brackets.
    if (answer.is_object()) {
        for (const auto& [key, value] : answer.items()) keys << QString::fromStdString(key);
    }
    LoggerService::d(QStringLiteral("  - 响应数据键: [") + keys.join(QStringLiteral(", ")) +
                     QLatin1Char(']'));
    // Looking up a string key with [] in anything but an object throws, so the trace ends here for
    // other answers.
    if (!answer.is_object()) return;
    // The answer is const, and [] on a const object requires that the key exists. Each lookup is
    // therefore guarded by contains().
    if (answer.contains("rules")) {
        LoggerService::d(QStringLiteral("  - Rules字段类型: ") + kindOf(answer["rules"]));
        LoggerService::d(QStringLiteral("  - Rules字段内容: ") + jsonText(answer["rules"]));
    }
    if (answer.contains("servers")) {
        LoggerService::d(QStringLiteral("  - Servers字段类型: ") + kindOf(answer["servers"]));
        // Unlike the rules, which are logged as they came, the servers go through
        // withoutPreSharedKeys first. Keep that call if this line changes.
        LoggerService::d(QStringLiteral("  - Servers字段内容: ") +
                         jsonText(ApiClient::withoutPreSharedKeys(answer["servers"])));
    }
}
}  // namespace

SettingsPage::SettingsPage(AccountSetup& account, AppConfigService& config, QWidget* parent)
    : QWidget(parent), account_(account), config_(config) {
    setObjectName(QStringLiteral("settingsPage"));
    PageLook::apply(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = new TitleBar(QStringLiteral("设置"), this);
    saveButton_ = new QPushButton(QStringLiteral("保存"));
    saveButton_->setObjectName(QStringLiteral("saveButton"));
    saveButton_->setFlat(true);
    title->addAction(saveButton_);
    layout->addWidget(title);

    body_ = new QStackedWidget(this);
    auto* loadingView = new QWidget(body_);
    auto* loadingLayout = new QVBoxLayout(loadingView);
    loadingLayout->addWidget(ProgressRing::busyIndicator(loadingView), 0, Qt::AlignCenter);
    // The order of these two addWidget calls matters: setLoading selects index 0 for the loading
    // view and index 1 for the form.
    body_->addWidget(loadingView);
    // buildForm creates importButton_, version_ and the input fields, so it has to run before the
    // connections, setLoading and loadVersion below, which use them.
    body_->addWidget(buildForm());
    layout->addWidget(body_, 1);

    progress_ = new ProgressOverlay(this);

    connect(saveButton_, &QPushButton::clicked, this, [this] { save(); });
    connect(importButton_, &QPushButton::clicked, this, [this] { importAccount(); });
    setLoading(true);
    loadVersion();
    // The stored settings are read once the page is on screen, so loading shows at least once.
    QTimer::singleShot(0, this, [this] { loadSettings(); });
}

// Creates the three cards and the version line, and sets the member pointers the other methods
// use. It needs body_ to exist, because the scroll area is created as its child.
QWidget* SettingsPage::buildForm() {
    auto* scroll = new QScrollArea(body_);
    scroll->setObjectName(QStringLiteral("settingsForm"));
    // The content follows the width of the viewport. With the horizontal scroll bar switched off,
    // anything wider could not be scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(16);

    auto* account = new SettingsCard(QStringLiteral("账户信息"), content);
    account->body()->addWidget(fieldLabel(QStringLiteral("用户名"), account));
    username_ = new QLineEdit(account);
    username_->setObjectName(QStringLiteral("usernameField"));
    username_->setPlaceholderText(QStringLiteral("请输入用户名"));
    account->body()->addWidget(username_);
    usernameError_ = errorLabel(QStringLiteral("usernameError"), account);
    account->body()->addWidget(usernameError_);
    account->body()->addSpacing(6);
    account->body()->addWidget(fieldLabel(QStringLiteral("密码"), account));
    password_ = new PasswordField(account);
    password_->setObjectName(QStringLiteral("passwordField"));
    password_->setPlaceholderText(QStringLiteral("请输入密码"));
    account->body()->addWidget(password_);
    passwordError_ = errorLabel(QStringLiteral("passwordError"), account);
    account->body()->addWidget(passwordError_);
    column->addWidget(account);

    auto* network = new SettingsCard(QStringLiteral("网络设置"), content);
    auto* ipv6Row = new QHBoxLayout();
    ipv6Row->addWidget(new QLabel(QStringLiteral("开启 IPv6"), network), 1);
    ipv6_ = new ToggleSwitch(network);
    ipv6_->setObjectName(QStringLiteral("ipv6Switch"));
    ipv6Row->addWidget(ipv6_);
    network->body()->addLayout(ipv6Row);
    column->addWidget(network);

    auto* importCard = new SettingsCard(QStringLiteral("一键导入"), content);
    importCard->body()->addWidget(fieldLabel(QStringLiteral("导入字符串"), importCard));
    // The field gets its limit from AccountImport, so the field and the import code share one
    // constant.
    import_ = new ImportField(AccountImport::kMaxLength, importCard);
    import_->setObjectName(QStringLiteral("importField"));
    import_->setPlaceholderText(QStringLiteral("请输入 sdwan:// 格式的字符串"));
    // The same words as the import's own refusal of an overlong string.
    connect(import_, &ImportField::refusedTooLong, this, [this] {
        ShortMessage::show(this, QStringLiteral("导入失败: ") + AccountImport::tooLongMessage(),
                           ShortMessage::Kind::error, kErrorDuration);
    });
    // Three lines, the document's margins, and the field's padding and border.
    const int lineHeight = import_->fontMetrics().lineSpacing();
    // With a line spacing of 17 and a document margin of 4, this gives 3 * 17 + 2 * 4 + 14 = 73
    // pixels. The 14 has to follow the field's padding and border if its style changes.
    import_->setFixedHeight(3 * lineHeight + 2 * static_cast<int>(import_->document()->documentMargin()) +
                            14);
    importCard->body()->addWidget(import_);
    importButton_ = new QPushButton(QStringLiteral("导入配置"), importCard);
    importButton_->setObjectName(QStringLiteral("importButton"));
    importButton_->setProperty("primary", true);
    importButton_->setCursor(Qt::PointingHandCursor);
    importCard->body()->addWidget(importButton_);
    column->addWidget(importCard);

    version_ = new QLabel(content);
    version_->setObjectName(QStringLiteral("versionLabel"));
    version_->setAlignment(Qt::AlignCenter);
    version_->setStyleSheet(QStringLiteral("color: #757575;"));
    // A plain QLabel has no clicked signal, so the page watches the label's mouse events in
    // eventFilter.
    version_->installEventFilter(this);
    column->addWidget(version_);
    // The stretch takes the spare height, which keeps the cards together at the top of a tall
    // window.
    column->addStretch(1);

    scroll->setWidget(content);
    return scroll;
}

// The new page keeps references to account and config, so both must outlive it. The value that
// push delivers is not used: true says that the page was opened and has closed, not that anything
// was saved.
QCoro::Task<bool> SettingsPage::openAbove(QWidget* from, AccountSetup& account, AppConfigService& config) {
    PageStack* stack = PageStack::of(from);
    if (!stack) co_return false;
    co_await stack->push(new SettingsPage(account, config));
    co_return true;
}

// An appVersion of 1.2.3 with an appBuild of 45 gives "版本号: 1.2.3+45". Only the version part
// decides whether the fallback text appears.
QString SettingsPage::versionLine(const QString& productVersion) {
    const CommonDao::VersionParts parts = CommonDao::splitProductVersion(productVersion);
    if (parts.appVersion.isEmpty()) return QStringLiteral("版本号: 未知版本");
    return QStringLiteral("版本号: ") + parts.appVersion + QLatin1Char('+') + parts.appBuild;
}

// An empty version is logged as an error but does not stop the page, since versionLine supplies a
// text for that case too.
void SettingsPage::loadVersion() {
    const QString version = CommonDao::productVersion();
    if (CommonDao::splitProductVersion(version).appVersion.isEmpty()) {
        LoggerService::e(kTag + QStringLiteral("获取版本号失败"), QStringLiteral("产品版本为空"));
    }
    version_->setText(versionLine(version));
}

// Success and failure both leave through the same end: the error text is kept in a local, so the
// form is revealed first and the message follows.
QCoro::Task<void> SettingsPage::loadSettings() {
    QPointer<SettingsPage> self(this);
    QString failure;
    try {
        auto& config = config_;
        co_await config.init();
        // The page may have been closed while init() was suspended, in which case the field
        // pointers are gone with it.
        if (!self) co_return;
        username_->setText(config.username());
        password_->setText(config.password());
        ipv6_->setChecked(config.enableIpv6());
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // Needed in addition to the check above, because an exception from init() skips that one and
    // the page may be gone here as well.
    if (!self) co_return;
    // Runs after a failure too. The user then gets a usable form instead of an endless loading
    // view.
    setLoading(false);
    if (!failure.isEmpty()) {
        ShortMessage::show(this, QStringLiteral("加载设置失败: ") + failure, ShortMessage::Kind::error,
                           kErrorDuration);
    }
}

// Switches the view and both buttons together, so neither save nor import can be started from its
// button before the stored values are in the fields.
void SettingsPage::setLoading(bool loading) {
    loading_ = loading;
    body_->setCurrentIndex(loading ? 0 : 1);
    saveButton_->setEnabled(!loading);
    importButton_->setEnabled(!loading);
}

// An empty text hides the label, so the same call both sets and clears an error.
void SettingsPage::setFieldError(QLabel* label, const QString& text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

// The field texts are read when the flow is called, so edits made while it runs do not affect it.
// The callbacks capture the QPointer rather than the page, because the flow may call them after
// the page has gone.
QCoro::Task<void> SettingsPage::save() {
    QPointer<SettingsPage> self(this);
    AccountSetup::Steps steps;
    steps.logTag = kTag;
    steps.started = [self] {
        if (self) self->progress_->open();
    };
    steps.answerReceived = traceAnswer;
    const auto outcome =
        co_await account_.save(username_->text(), password_->text(), ipv6_->isChecked(), steps);
    if (!self) co_return;
    // Runs for every outcome, without checking whether the started callback opened the overlay.
    progress_->close();
    // Both labels are set every time, which removes an error left from the previous attempt.
    setFieldError(usernameError_, outcome.usernameError);
    setFieldError(passwordError_, outcome.passwordError);
    if (outcome.ok) {
        ShortMessage::show(this, outcome.message, ShortMessage::Kind::success, kSuccessDuration);
        // A failure with a field error is already explained beside that field. The short message
        // is for failures that belong to neither field.
        closeAfterSuccess();
    } else if (outcome.usernameError.isEmpty() && outcome.passwordError.isEmpty()) {
        ShortMessage::show(this, outcome.message, ShortMessage::Kind::error, kErrorDuration);
    }
}

// Works like save(), but the credentials come out of the import string, while the IPv6 setting is
// taken from the switch as it stands.
QCoro::Task<void> SettingsPage::importAccount() {
    QPointer<SettingsPage> self(this);
    AccountSetup::Steps steps;
    steps.logTag = kTag;
    steps.started = [self] {
        if (self) self->progress_->open();
    };
    // Filling the fields from this callback, rather than from the outcome, lets them show the
    // stored credentials even if the import then ends in failure.
    steps.settingsStored = [self](const QString& username, const QString& password) {
        if (!self) return;
        self->username_->setText(username);
        self->password_->setText(password);
    };
    const auto outcome = co_await account_.importAccount(import_->toPlainText(), ipv6_->isChecked(), steps);
    if (!self) co_return;
    progress_->close();
    if (outcome.ok) {
        // The string is cleared only on success. After a failure it stays in the field to be
        // corrected or tried again.
        import_->clear();
        ShortMessage::show(this, outcome.message, ShortMessage::Kind::success, kSuccessDuration);
        closeAfterSuccess();
    } else {
        ShortMessage::show(this, outcome.message, ShortMessage::Kind::error, kErrorDuration);
    }
}

// Giving the timer this page as its context cancels the call if the page is destroyed within the
// half second. The stack is looked up when the timer fires, not when it is started.
void SettingsPage::closeAfterSuccess() {
    QTimer::singleShot(500ms, this, [this] {
        if (PageStack* stack = PageStack::of(this)) stack->popPage(this, true);
    });
}

// Counts releases because Qt reports the second press of a quick pair as a double click, while
// each click still ends in a release. The type test comes first and makes the cast to QMouseEvent
// valid. Returning true stops the event from reaching the label.
bool SettingsPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == version_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        versionTapped();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Clicks one to four only raise the counter; the fifth resets it to 0 and opens the log viewer, so
// another five are needed to open it again. There is no time limit between clicks.
void SettingsPage::versionTapped() {
    if (++versionTaps_ < kVersionTapsToOpenLogs) return;
    versionTaps_ = 0;
    if (PageStack* stack = PageStack::of(this)) stack->push(new LogViewerPage);
}
