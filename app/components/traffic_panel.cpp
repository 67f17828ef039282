/*
 * Shows the account's name and expiry above the upload and download totals. VPN changes go through
 * statusCheck(), which either starts the sampler or stops it and zeroes the totals; samples set
 * the totals, and the two profile coroutines set the expiry. New values are stored in fields, and
 * render() is the one place that copies them into the widgets. The coroutines can outlive the
 * panel, so they check a QPointer after waiting and before they touch it again.
 */
#include "app/components/traffic_panel.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/components/app_font.h"
#include "app/components/config_prompt.h"
#include "app/components/info_item.h"
#include "app/components/progress_ring.h"
#include "app/components/refresh_button.h"
#include "app/components/short_message.h"
#include "app/components/traffic_total.h"
#include "app/flows/account_setup.h"
#include "app/logging/logger_service.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/traffic_sampler.h"
#include "app/services/traffic_service.h"
#include "app/services/vpn_service.h"
#include "app/utils/traffic_format.h"

namespace {
const QColor kAlert(0xF9, 0x5F, 0x5F);
const QColor kDivider(0xE0, 0xE0, 0xE0);
// The values double as page indexes of the stacked widget, so buildLayout() has to insert its
// pages in this order.
enum AccountView { kPrompt, kLoading, kDetails };

void log(const QString& message) {
    LoggerService::i(QStringLiteral("[TrafficPanel] ") + message);
}

// A one-pixel rule filled from the palette: a style sheet here would put the card under the
// style-sheet style, whose polishing the first frame waits for.
QWidget* line(Qt::Orientation orientation, QWidget* parent) {
    auto* divider = new QWidget(parent);
    divider->setFixedSize(orientation == Qt::Horizontal ? QSize(QWIDGETSIZE_MAX, 1) : QSize(1, 36));
    // setFixedSize() raised the minimum width to QWIDGETSIZE_MAX too; back at 0, the rule can
    // shrink to the width of the card.
    if (orientation == Qt::Horizontal) divider->setMinimumWidth(0);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, kDivider);
    divider->setPalette(palette);
    divider->setAutoFillBackground(true);
    return divider;
}
}  // namespace

TrafficPanel::TrafficPanel(const UiServices& services, QWidget* parent)
    : TrafficPanel(services, Options{}, parent) {}

TrafficPanel::TrafficPanel(const UiServices& services, Options options, QWidget* parent)
    : QWidget(parent),
      options_(options),
      traffic_(services.traffic),
      appConfig_(services.config),
      apiSingbox_(services.profile),
      vpn_(services.vpn),
      accountSetup_(services.account) {
    setObjectName(QStringLiteral("trafficPanel"));
    // A tick while not connected stops the timer; the totals stay until the status check.
    sampler_ = new TrafficSampler(
        traffic_, options_.samplePeriod, [this] { return vpn_.isConnected(); }, this);
    connect(sampler_, &TrafficSampler::sampled, this, [this](const TrafficData& sample) {
        // Ticks do not wait for each other: the sample that finishes last sets the totals.
        uploadTotal_ = sample.uploadTotal;
        downloadTotal_ = sample.downloadTotal;
        render();
    });
    connect(sampler_, &TrafficSampler::failed, this,
            [](const QString& failure) { log(QStringLiteral("❌ 获取流量数据失败: ") + failure); });
    setFont(AppFont::withChineseFamily(font()));
    log(QStringLiteral("initState - 初始化流量面板"));
    buildLayout();
    connect(&vpn_, &VpnService::changed, this, [this] {
        log(QStringLiteral("VPN状态变化，当前状态: ") +
            (vpn_.isConnected() ? QStringLiteral("true") : QStringLiteral("false")));
        statusCheck();
    });
    // Needs the widgets from buildLayout(): the coroutine starts at once and, if neither wait
    // suspends, reaches render() before this call returns.
    loadLocal();  // not awaited
    statusCheck();
    // When the VPN is already connected, statusCheck() returns without rendering, so the first
    // values are drawn here.
    render();
}

TrafficPanel::~TrafficPanel() {
    log(QStringLiteral("dispose - 清理流量面板"));
    // Cut off before sampling stops, so that a change of VPN state cannot start it again during
    // destruction.
    disconnect(&vpn_, nullptr, this, nullptr);
    stopSampling();
}

void TrafficPanel::buildLayout() {
    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(20, 16, 20, 16);
    card->setSpacing(12);

    account_ = new QStackedWidget(this);
    account_->setObjectName(QStringLiteral("accountSection"));
    account_->insertWidget(kPrompt, new ConfigPrompt([this] { emit settingsRequested(); }, account_));

    auto* loading = new QWidget(account_);
    loading->setObjectName(QStringLiteral("userInfoLoading"));
    auto* loadingRow = new QHBoxLayout(loading);
    loadingRow->addStretch();
    loadingRow->addWidget(new ProgressRing(16, QColor(0x43, 0xA0, 0x47), loading));
    loadingRow->addWidget(new QLabel(QStringLiteral("获取用户信息中..."), loading));
    loadingRow->addStretch();
    account_->insertWidget(kLoading, loading);

    auto* details = new QWidget(account_);
    details->setObjectName(QStringLiteral("accountDetails"));
    auto* column = new QVBoxLayout(details);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    username_ = new InfoItem(QStringLiteral("用户账号"), QStringLiteral("usernameValue"), details);
    column->addWidget(username_);
    auto* expiryRow = new QHBoxLayout;
    expiry_ = new InfoItem(QStringLiteral("到期时间"), QStringLiteral("expiryValue"), details);
    expiryRow->addWidget(expiry_, 1, Qt::AlignBottom);
    // The returned task is dropped; the coroutine runs on by itself and checks whether the panel
    // still exists.
    refresh_ = new RefreshButton([this] { refreshUserInfo(); }, details);
    expiryRow->addWidget(refresh_, 0, Qt::AlignBottom);
    column->addLayout(expiryRow);
    account_->insertWidget(kDetails, details);
    card->addWidget(account_);

    card->addWidget(line(Qt::Horizontal, this));

    auto* totals = new QHBoxLayout;
    upload_ = new TrafficTotal(QStringLiteral("arrow_up"), QStringLiteral("上行流量"),
                               QStringLiteral("uploadTotal"), this);
    download_ = new TrafficTotal(QStringLiteral("arrow_down"), QStringLiteral("下行流量"),
                                 QStringLiteral("downloadTotal"), this);
    totals->addWidget(upload_, 1);
    totals->addWidget(line(Qt::Vertical, this), 0, Qt::AlignVCenter);
    totals->addWidget(download_, 1);
    card->addLayout(totals);
}

// An incomplete configuration shows the prompt, a refresh with no known expiry shows the loading
// row, and all else shows the details. A refresh with an expiry already known therefore keeps the
// details in view and only spins the button. The totals are updated in all three cases.
void TrafficPanel::render() {
    if (!appConfig_.isConfigComplete()) {
        account_->setCurrentIndex(kPrompt);
    } else if (isLoadingUserInfo_ && expirationTime_.isEmpty()) {
        account_->setCurrentIndex(kLoading);
    } else {
        account_->setCurrentIndex(kDetails);
        const QString name = appConfig_.username();
        username_->setValue(name.isEmpty() ? QStringLiteral("未登录") : name);
        const TrafficFormat::Expiry expiry =
            TrafficFormat::expiry(expirationTime_, QDateTime::currentDateTime());
        expiry_->setValue(expiry.text, expiry.alert ? kAlert : QColor());
        refresh_->setLoading(isLoadingUserInfo_);
    }
    upload_->setText(TrafficFormat::formatBytes(uploadTotal_));
    download_->setText(TrafficFormat::formatBytes(downloadTotal_));
}

void TrafficPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The half-pixel inset makes the one-pixel outline fall on whole pixels instead of being
    // smeared over two.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    p.fillPath(card, Qt::white);
    p.setPen(QPen(QColor(0xE8, 0xF5, 0xE9), 1));
    p.drawPath(card);
}

void TrafficPanel::statusCheck() {
    if (vpn_.isConnected()) {
        startSampling();
        return;
    }
    stopSampling();
    uploadTotal_ = 0;
    downloadTotal_ = 0;
    render();
}

QTimer* TrafficPanel::trafficTimer() const {
    return sampler_->timer();
}

void TrafficPanel::startSampling() {
    // A change can be reported while the connection stays up; a timer that is already running is
    // then left alone and nothing is logged.
    if (sampler_->timer() && sampler_->timer()->isActive()) return;
    sampler_->start();
    log(QStringLiteral("✅ 流量数据获取已启动"));
}

void TrafficPanel::stopSampling() {
    // A sample that outlives a disconnect must not bring back the totals the disconnect reset.
    sampler_->stop();
}

// Waits for both services to be initialised, then shows the expiry that ApiSingboxService holds,
// without calling refreshProfile().
QCoro::Task<void> TrafficPanel::loadLocal() {
    QPointer<TrafficPanel> self(this);
    // Local references to the services, because reading the members after a wait would go through
    // a panel that may be gone.
    ApiSingboxService& api = apiSingbox_;
    AppConfigService& config = appConfig_;
    co_await api.init();
    co_await config.init();
    // The QPointer becomes null if the panel was destroyed during one of the waits.
    if (!self) co_return;
    if (config.isConfigComplete()) expirationTime_ = api.expirationTime();
    render();
}

// Refreshes the profile and reports the outcome in a short message. The loading flag is raised
// only once the panel is known to exist and the configuration to be complete, so the early return
// cannot leave it set.
QCoro::Task<void> TrafficPanel::refreshUserInfo() {
    QPointer<TrafficPanel> self(this);
    ApiSingboxService& api = apiSingbox_;
    AppConfigService& config = appConfig_;
    co_await api.init();
    co_await config.init();
    if (!self || !config.isConfigComplete()) co_return;
    isLoadingUserInfo_ = true;
    render();

    bool ok = true;
    try {
        co_await accountSetup_.refreshProfile();  // logs its own failure
    } catch (...) {
        // Only records the failure, so that the panel check and the clearing of the flag below run
        // on both paths.
        ok = false;
    }
    // Checked again, since the panel may have been closed while the profile was loading.
    if (!self) co_return;
    // Has to come before render(), which would otherwise keep the ring spinning and the button
    // deaf to taps.
    isLoadingUserInfo_ = false;
    if (ok) {
        // Read only after a success; a first refresh that fails leaves the expiry empty, and
        // render() then shows the details page with what TrafficFormat::expiry() makes of an empty
        // text.
        expirationTime_ = api.expirationTime();
        render();
        ShortMessage::show(this, QStringLiteral("用户信息更新成功"), ShortMessage::Kind::success,
                           options_.successMessageDuration);
    } else {
        render();  // the last known expiry stays
        ShortMessage::show(this, QStringLiteral("获取用户信息失败，请检查网络连接"),
                           ShortMessage::Kind::error, options_.failureMessageDuration);
    }
}
