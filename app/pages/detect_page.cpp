/*
 * Builds the detect tab and keeps its body in step with three pieces of state: whether the tunnel
 * is up, whether the tab is selected, and whether a connect started here is still running. Each
 * change to one of them ends in _rebuild, which creates or deletes the web view and picks the one
 * body widget to show. A web view that cannot be used is replaced by an error screen that stays
 * until a retry. The chosen site is held by the page, so it survives the deletion of the view.
 */
#include "app/pages/detect_page.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>

#include "app/components/app_font.h"
#include "app/components/detect_connect_card.h"
#include "app/components/detect_webview.h"
#include "app/components/detect_webview_module.h"
#include "app/components/embedded_pages.h"
#include "app/components/page_stack.h"
#include "app/components/settings_icon.h"
#include "app/components/short_message.h"
#include "app/components/site_select_icon.h"
#include "app/components/site_selection_menu.h"
#include "app/components/webview_error_screen.h"
#include "app/logging/logger_service.h"
#include "app/pages/settings_page.h"
#include "app/services/vpn_service.h"
#include "app/utils/errors.h"

using namespace std::chrono_literals;

namespace {
const QColor kTitleBar(0x2E, 0x7D, 0x32);
// White at alpha 0x33, 51 of 255, so a hovered icon lets about four fifths of the bar's green
// through.
const QColor kWhiteHover(0xFF, 0xFF, 0xFF, 0x33);
const QColor kBodyText(0x42, 0x42, 0x42);

// The body's backdrop: pale green at the top to a deeper green at the bottom.
class GreenGradient : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        // Runs from y = 0 to the current height and is built anew at each paint, so both end
        // colours stay at the edges after a resize.
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, QColor(0xE8, 0xF5, 0xE9));
        gradient.setColorAt(1, QColor(0xA5, 0xD6, 0xA7));
        QPainter(this).fillRect(rect(), gradient);
    }
};
}  // namespace

// The shorter constructors fill in the real library loader and the real permission check, then
// delegate; the last one does all the building.
DetectPage::DetectPage(VpnService& vpn, DetectSiteList sites, QWidget* parent)
    : DetectPage(vpn, std::move(sites), &DetectWebViewModule::entry, parent) {}

DetectPage::DetectPage(VpnService& vpn, DetectSiteList sites, ModuleLoader loader, QWidget* parent)
    : DetectPage(vpn, std::move(sites), std::move(loader), &EmbeddedPages::allowed, parent) {}

DetectPage::DetectPage(VpnService& vpn, DetectSiteList sites, ModuleLoader loader, PagesAllowed pagesAllowed,
                       QWidget* parent)
    : QWidget(parent),
      vpn_(vpn),
      sites_(std::move(sites)),
      loader_(std::move(loader)),
      pagesAllowed_(std::move(pagesAllowed)) {
    setObjectName(QStringLiteral("detectPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("detectTitleBar"));
    QPalette titlePalette = titleBar->palette();
    titlePalette.setColor(QPalette::Window, kTitleBar);
    titleBar->setPalette(titlePalette);
    // A child widget does not paint its palette's Window colour by itself; without this the green
    // set above would not appear.
    titleBar->setAutoFillBackground(true);
    titleBar->setFixedHeight(56);
    auto* titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(16, 0, 8, 0);
    titleLayout->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("检测"), titleBar);
    title->setObjectName(QStringLiteral("detectTitle"));
    AppFont::setTextLook(title, 19, Qt::white, true);
    titleLayout->addWidget(title);
    titleLayout->addStretch(1);
    auto* globe = new SiteSelectIcon([this] { _openSiteMenu(); }, Qt::white, kWhiteHover, titleBar);
    globe->setObjectName(QStringLiteral("siteSelectIcon"));
    titleLayout->addWidget(globe);
    auto* gear = new SettingsIcon([this] { emit settingsRequested(); }, Qt::white, kWhiteHover, titleBar);
    gear->setObjectName(QStringLiteral("settingsIcon"));
    titleLayout->addWidget(gear);
    layout->addWidget(titleBar);

    auto* body = new GreenGradient(this);
    body->setObjectName(QStringLiteral("detectBody"));
    body_ = new QStackedLayout(body);
    // Stretch 1 gives the body all the height the fixed bar leaves: a page 600 high has a body of
    // 544.
    layout->addWidget(body, 1);

    webArea_ = new QWidget(body);
    webArea_->setObjectName(QStringLiteral("detectWebArea"));
    auto* webLayout = new QVBoxLayout(webArea_);
    webLayout->setContentsMargins(0, 0, 0, 0);
    body_->addWidget(webArea_);

    hint_ = new QLabel(QStringLiteral("切换到此页面后加载"), body);
    hint_->setObjectName(QStringLiteral("detectHiddenHint"));
    hint_->setAlignment(Qt::AlignCenter);
    AppFont::setTextLook(hint_, 15, kBodyText);
    body_->addWidget(hint_);

    cardArea_ = new QWidget(body);
    auto* cardLayout = new QVBoxLayout(cardArea_);
    cardLayout->setContentsMargins(24, 24, 24, 24);
    card_ = new DetectConnectCard(cardArea_);
    cardLayout->addWidget(card_, 0, Qt::AlignCenter);
    body_->addWidget(cardArea_);
    // The task returned by _connect is dropped on purpose: a QCoro task starts at once and runs on
    // without being awaited.
    connect(card_, &DetectConnectCard::connectClicked, this, [this] { _connect(); });

    connect(&vpn_, &VpnService::changed, this, &DetectPage::_rebuild);
    // Must stay last: _rebuild uses body_, webArea_, hint_, cardArea_ and card_, which have no
    // value until the lines above set them. It also picks the first body widget, since `changed`
    // reports only later changes.
    _rebuild();
}

void DetectPage::setIsVisible(bool visible) {
    isVisible_ = visible;
    _rebuild();
}

// Safe to repeat: with unchanged state it keeps the existing view or error screen. webView_ is a
// QPointer, so deleting the view also nulls it, and the next showing creates a new one with the
// site selected by then.
void DetectPage::_rebuild() {
    const bool showSite = vpn_.isConnected() && isVisible_;
    // The permission is asked only when a view is about to be created, thus not while a view or an
    // error screen already exists.
    if (showSite && !webView_ && !moduleError_ && !pagesAllowed_()) {
        // The engine would run the sites without its sandbox (as root): neither it nor its
        // library is started, and the desktop's browser shows the site instead.
        LoggerService::i(QStringLiteral("[DetectPage] 以root身份运行，网页不在窗口内显示"));
        _showModuleError(QStringLiteral("以root身份运行时不在窗口内显示网页，请使用本地浏览器打开"), false);
    } else if (showSite && !webView_ && !moduleError_) {
        // If loading or creating throws, webView_ stays null and moduleError_ gets set, so later
        // passes skip both creating branches.
        try {
            // The engine's library is loaded here, the first time a site is shown.
            webView_ = static_cast<DetectWebView*>(loader_().create(sites_, selectedSite_, webArea_));
            webArea_->layout()->addWidget(webView_);
        } catch (const std::exception& error) {
            LoggerService::e(QStringLiteral("[DetectPage] 网页组件加载失败"), error);
            _showModuleError(QStringLiteral("WebView不兼容当前设备"), true);
        }
    } else if (!showSite && webView_) {
        // Leaving the tab or losing the tunnel ends the view and its render process.
        delete webView_;
    }
    if (vpn_.isConnected()) {
        // Read after the branches above, so an error screen made in this same pass is shown at
        // once. Tunnel up and tab selected gives the site or the error screen, tunnel up and tab
        // not selected the hint, tunnel down the card in either case.
        QWidget* site = moduleError_ ? static_cast<QWidget*>(moduleError_) : webArea_;
        body_->setCurrentWidget(isVisible_ ? site : static_cast<QWidget*>(hint_));
    } else {
        body_->setCurrentWidget(cardArea_);
    }
    card_->setConnecting(isConnecting_);
}

QCoro::Task<void> DetectPage::_connect() {
    // The page may be destroyed while the connect is awaited. After the co_await no member may be
    // touched before this pointer has been checked.
    QPointer<DetectPage> self(this);
    isConnecting_ = true;
    _rebuild();
    try {
        co_await vpn_.connect();
    } catch (const std::exception& error) {
        if (self)
            ShortMessage::show(this, QStringLiteral("网络代理连接失败: ") + errorText(error),
                               ShortMessage::Kind::plain, 2s);
    }
    if (!self) co_return;
    // Reached after success and after a reported failure alike, so the card leaves its connecting
    // state either way.
    isConnecting_ = false;
    _rebuild();
}

void DetectPage::_openSiteMenu() {
    // The menu's callback can come after the page is gone; the guarded pointer then turns the
    // choice into a no-op.
    QPointer<DetectPage> self(this);
    SiteSelectionMenu::show(this, sites_, selectedSite_, [self](DetectSite site) {
        if (self) self->_onSiteSelected(site);
    });
}

void DetectPage::_onSiteSelected(DetectSite site) {
    if (site == selectedSite_) return;
    selectedSite_ = site;
    // Without a view the choice is only stored; _rebuild hands it to the next view it creates.
    if (webView_) DetectWebViewModule::entry().setSite(webView_, site);
}

// Without its library (or the right to show pages) the view cannot exist: the page stands in
// with the view's own compatibility screen, kept until "重新检测", so a change of the tunnel
// neither loads nor logs again.
void DetectPage::_showModuleError(const QString& message, bool installAdvice) {
    // Called only while moduleError_ is null, so there is one screen at a time. body_ is a layout,
    // so its parent widget is the gradient panel.
    moduleError_ = new WebViewErrorScreen(WebViewErrorScreen::Kind::compatibility, body_->parentWidget());
    moduleError_->setMessage(message);
    if (!installAdvice) moduleError_->hideInstallAdvice();
    body_->addWidget(moduleError_);
    connect(moduleError_, &WebViewErrorScreen::openExternallyClicked, this, &DetectPage::_openExternally);
    connect(moduleError_, &WebViewErrorScreen::copyClicked, this, [this] {
        QGuiApplication::clipboard()->setText(moduleError_->message());
        ShortMessage::show(this, QStringLiteral("错误信息已复制"), ShortMessage::Kind::plain, 2s);
    });
    connect(moduleError_, &WebViewErrorScreen::forceRetryClicked, this, [this] {
        // The screen is the sender of the signal being handled, so it is deleted later, from the
        // event loop. The pointer is cleared before _rebuild, which would otherwise see an error
        // still standing and not try again; another failure makes a new screen.
        moduleError_->deleteLater();
        moduleError_ = nullptr;
        _rebuild();
    });
}

void DetectPage::_openExternally() {
    // The site is read at the click, so a choice made in the title bar's menu while the error
    // screen is up counts.
    WebViewErrorScreen::openInBrowser(this, sites_.url(selectedSite_));
}
