/*
 * Lays out the home tab as a column of gear, connection button and traffic card, and ties them to
 * the VPN service and the page stack. The button takes its state from the service alone: a tap
 * only asks for a toggle, and the service's change signal brings the new state back through
 * rebuild. The work that waits, toggling and the settings page, runs in coroutines that check
 * whether their widgets still exist before using them again.
 */
#include "app/pages/home_page.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "app/components/app_font.h"
#include "app/components/connection_animation.h"
#include "app/components/page_stack.h"
#include "app/components/safe_area_top.h"
#include "app/components/settings_icon.h"
#include "app/components/short_message.h"
#include "app/flows/toggle_error_text.h"
#include "app/logging/logger_service.h"
#include "app/pages/settings_page.h"
#include "app/services/vpn_service.h"
#include "app/utils/errors.h"

namespace {
// The button's side, relative to the window's width.
constexpr qreal kButtonShare = 0.6;
constexpr int kTrafficCardHeight = 210;
}  // namespace

HomePage::HomePage(const UiServices& services, QWidget* parent) : HomePage(services, Options{}, parent) {}

HomePage::HomePage(const UiServices& services, Options options, QWidget* parent)
    : QWidget(parent), services_(services), options_(options), vpn_(services.vpn) {
    setObjectName(QStringLiteral("homePage"));
    setFont(AppFont::withChineseFamily(font()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new SafeAreaTop(this));

    auto* top = new QHBoxLayout;
    top->setContentsMargins(12, 8, 12, 0);
    top->addStretch();
    top->addWidget(new SettingsIcon([this] { openSettings(); }, SettingsIcon::kDefaultIconColor,
                                    SettingsIcon::kDefaultHoverColor, this));
    column->addLayout(top);

    // The state is read here because `changed` reports only later changes; rebuild passes the same
    // three values.
    button_ = new ConnectionAnimation(
        vpn_.isConnected(), vpn_.isProcessing(), vpn_.currentAction() == VpnAction::disconnecting, 240,
        [this] { toggle(); }, this);
    column->addWidget(button_, 1, Qt::AlignCenter);

    panel_ = new TrafficPanel(services_, options_.trafficPanel, this);
    // Unlike the gear, the card's own request also refreshes the user info once the settings page
    // has closed.
    connect(panel_, &TrafficPanel::settingsRequested, this, [this] { openSettingsForTheCard(); });
    panel_->setFixedHeight(kTrafficCardHeight);
    auto* card = new QHBoxLayout;
    card->setContentsMargins(16, 0, 16, 16);
    card->addWidget(panel_);
    column->addLayout(card);

    connect(&vpn_, &VpnService::changed, this, &HomePage::rebuild);
}

void HomePage::rebuild() {
    button_->setState(vpn_.isConnected(), vpn_.isProcessing(),
                      vpn_.currentAction() == VpnAction::disconnecting);
}

void HomePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The share is taken of the whole window, not of this page: a window 412 wide gives 247.2,
    // rounded to 247.
    const QWidget* frame = window();
    button_->setSize(qRound(frame->width() * kButtonShare));
}

QCoro::Task<void> HomePage::toggle() {
    if (vpn_.isProcessing()) co_return;
    QPointer<HomePage> self(this);
    VpnService& vpn = vpn_;
    // A null string means success. The test below is isNull, not isEmpty, so a failure with an
    // empty but non-null text still counts.
    QString failure;
    try {
        co_await vpn.toggle();
    } catch (...) {
        failure = describeError(std::current_exception()).text;
    }
    if (failure.isNull()) co_return;
    // Logged before the page is checked, so a failure is recorded even if the page was destroyed
    // during the toggle.
    LoggerService::d(QStringLiteral("[HomePage] VPN切换失败: ") + failure);
    if (!self) co_return;
    ShortMessage::show(this, ToggleErrorText::forDisplay(failure), ShortMessage::Kind::plain,
                       options_.errorMessageDuration);
}

void HomePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing happens many times, the connection below must be made once: a second one would
    // reload the card twice for each closed page. If no stack is found, the next showing looks
    // again.
    if (pages_) return;
    pages_ = PageStack::of(this);
    if (!pages_) return;
    // Whatever opened the settings page (the card's prompt, a gear), a save or an import there
    // changes what the card shows: it reads the stores again as the page closes.
    connect(pages_, &PageStack::popped, this, [this](QWidget* page) {
        if (qobject_cast<SettingsPage*>(page)) panel_->loadLocal();
    });
}

QCoro::Task<void> HomePage::openSettings() {
    // Nothing follows the page's closing.
    co_await SettingsPage::openAbove(this, services_.account, services_.config);
}

QCoro::Task<void> HomePage::openSettingsForTheCard() {
    // The card may be destroyed while the settings page is open, so it is checked after the wait.
    // A false result from the settings page also ends here without a refresh.
    QPointer<TrafficPanel> panel(panel_);
    if (!co_await SettingsPage::openAbove(this, services_.account, services_.config) || !panel) co_return;
    co_await panel->refreshUserInfo();
}
