/*
 * Shows a site through a start sequence that the first paint sets off: compatibility check, pause,
 * page creation, second pause, first load. The steps record their outcome in a few state fields
 * and call _redraw(), which lets screen() derive the visible screen from them. Once a page exists,
 * its loading signals update the same fields. A plain retry reuses that page, while a forced retry
 * runs the sequence again and replaces it. The coroutines can outlive the widget, so they must
 * test their QPointer after a wait before touching members.
 */
#include "app/components/detect_webview.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <functional>

#include <qcoro/qcorotimer.h>

#include "app/components/detect_webview_module.h"
#include "app/components/detect_webview_navigation.h"
#include "app/components/progress_ring.h"
#include "app/components/short_message.h"
#include "app/components/webview_compatibility.h"
#include "app/components/webview_error_screen.h"
#include "app/logging/logger_service.h"
#include "app/utils/errors.h"

using namespace std::chrono_literals;

namespace {

// Chromium's code for a navigation that was replaced by another one: not a failure.
constexpr int kNavigationAborted = -3;

void log(const QString& message) {
    LoggerService::i(message);
}

// A centred progress ring with a line of text under it.
QWidget* makeBusyScreen(const QString& objectName, const QString& text, QWidget* parent) {
    auto* screen = new QWidget(parent);
    // The name doubles as the style sheet selector for the loading overlay, so the two must stay
    // in step.
    screen->setObjectName(objectName);
    auto* layout = new QVBoxLayout(screen);
    layout->addStretch(1);
    layout->addWidget(new ProgressRing(40, QColor(0x2E, 0x7D, 0x32), screen), 0, Qt::AlignHCenter);
    layout->addSpacing(14);
    auto* label = new QLabel(text, screen);
    label->setObjectName(objectName + QStringLiteral("Text"));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("font-size:14px;color:#424242;"));
    layout->addWidget(label);
    layout->addStretch(1);
    return screen;
}

// The page's own main-frame navigations stay within the chosen site (see
// DetectWebViewNavigation); frames inside it are the site's business.
class DetectWebPage : public QWebEnginePage {
public:
    // The site comes as a function, not as a URL, so that each navigation is judged against the
    // site chosen at that moment, also after setSite() has changed it.
    DetectWebPage(std::function<QUrl()> site, QObject* parent)
        : QWebEnginePage(parent), site_(std::move(site)) {
        // A page must not start other programs through the desktop's scheme handlers.
        settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (!isMainFrame) return true;
        switch (DetectWebViewNavigation::decide(site_(), url)) {
            case DetectWebViewNavigation::Decision::load: return true;
            case DetectWebViewNavigation::Decision::openInBrowser:
                // Only a clicked link is handed to the desktop browser. Other navigations that
                // lead off the site, such as redirects, leave the switch and are refused below.
                if (type == NavigationTypeLinkClicked) {
                    log(QStringLiteral("站外链接在本地浏览器中打开: ") + url.toString());
                    QDesktopServices::openUrl(url);
                    return false;
                }
                break;
            case DetectWebViewNavigation::Decision::refuse: break;
        }
        log(QStringLiteral("已阻止页面跳转: ") + url.toString());
        return false;
    }

private:
    std::function<QUrl()> site_;
};

}  // namespace

// Builds all four screens but no browser view; that is left to _initializeController(). The
// closing _redraw() touches every one of these widgets, so it has to come last.
DetectWebView::DetectWebView(DetectSiteList sites, DetectSite site, QWidget* parent)
    : QWidget(parent), sites_(std::move(sites)), site_(site) {
    setObjectName(QStringLiteral("detect_webview"));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    initialising_ =
        makeBusyScreen(QStringLiteral("webViewInitialising"), QStringLiteral("正在初始化WebView..."), this);
    stack_->addWidget(initialising_);

    pageScreen_ = new QWidget(this);
    pageScreen_->setObjectName(QStringLiteral("webViewPageScreen"));
    auto* pageLayout = new QGridLayout(pageScreen_);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    loadingOverlay_ = makeBusyScreen(QStringLiteral("webViewLoadingOverlay"),
                                     QStringLiteral("正在加载检测站点..."), pageScreen_);
    loadingOverlay_->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the white veil off the ring and label inside. At alpha 230 of 255 the
    // page behind stays faintly visible.
    loadingOverlay_->setStyleSheet(
        QStringLiteral("#webViewLoadingOverlay{background:rgba(255,255,255,230);}"));
    // The browser view is later added to this same cell, so the overlay covers the page instead of
    // taking space beside it.
    pageLayout->addWidget(loadingOverlay_, 0, 0);
    stack_->addWidget(pageScreen_);

    compatibilityError_ = new WebViewErrorScreen(WebViewErrorScreen::Kind::compatibility, this);
    loadError_ = new WebViewErrorScreen(WebViewErrorScreen::Kind::load, this);
    stack_->addWidget(compatibilityError_);
    stack_->addWidget(loadError_);
    for (WebViewErrorScreen* screen : {compatibilityError_, loadError_}) {
        connect(screen, &WebViewErrorScreen::copyClicked, this, &DetectWebView::_copyErrorMessage);
        connect(screen, &WebViewErrorScreen::openExternallyClicked, this, &DetectWebView::_openExternally);
    }
    // The lambdas drop the returned task; the coroutine still runs on to its end.
    connect(loadError_, &WebViewErrorScreen::retryClicked, this, [this] { _retry(); });
    connect(compatibilityError_, &WebViewErrorScreen::forceRetryClicked, this, [this] { _forceRetry(); });
    _redraw();
}

// The page's site function reads sites_ and site_, so the view is deleted here while they exist.
// Left to QWidget's own child cleanup, it would go after them.
DetectWebView::~DetectWebView() {
    _release();
}

QWebEngineView* DetectWebView::webviewController() const {
    return webviewController_;
}

void DetectWebView::_redraw() {
    switch (screen()) {
        case Screen::initialising: stack_->setCurrentWidget(initialising_); break;
        case Screen::page: stack_->setCurrentWidget(pageScreen_); break;
        case Screen::compatibilityError:
            // screen() names an error screen only while errorMessage_ holds a value, so reading it
            // here is valid.
            compatibilityError_->setMessage(*errorMessage_);
            stack_->setCurrentWidget(compatibilityError_);
            break;
        case Screen::loadError:
            loadError_->setMessage(*errorMessage_);
            stack_->setCurrentWidget(loadError_);
            break;
    }
    loadingOverlay_->setVisible(isLoading_);
    // A view created after the overlay is stacked above it, so the overlay has to be brought back
    // to the front.
    if (isLoading_) loadingOverlay_->raise();
    emit redrawn();
}

void DetectWebView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The flag is set before the timer fires, so further paints in between do not queue a second
    // start.
    if (started_) return;
    started_ = true;
    // The start sequence runs once the first frame with this view is out.
    QTimer::singleShot(0, this, [this] {
        log(QStringLiteral("首次初始化DetectWebView，页面可见，开始检测兼容性和自动加载"));
        _checkAndInitialize();
    });
}

QCoro::Task<void> DetectWebView::_checkAndInitialize() {
    // Lives in the coroutine's own frame, so it can still be read after the widget is destroyed,
    // when it turns null.
    QPointer<DetectWebView> self(this);
    isLoading_ = true;
    errorMessage_.reset();
    _redraw();

    log(QStringLiteral("开始检测WebView兼容性..."));
    const bool available = co_await WebViewCompatibility::isWebViewAvailable();
    if (!self) co_return;
    isWebViewAvailable_ = available;
    // From here on setSite() acts on a new site at once, provided the engine is available; before
    // that it only stores it.
    compatibilityChecked_ = true;
    _redraw();

    if (available) {
        log(QStringLiteral("WebView兼容性检测通过，初始化WebView"));
        co_await _initializeController();
        co_return;
    }
    log(QStringLiteral("WebView兼容性检测失败，将使用fallback方案"));
    isLoading_ = false;
    // With the check done and the engine unavailable, setting a message makes screen() choose the
    // compatibility screen rather than the load error.
    errorMessage_ = QStringLiteral("WebView不兼容当前设备");
    _redraw();
}

QCoro::Task<void> DetectWebView::_initializeController() {
    QPointer<DetectWebView> self(this);
    // Also catches what _loadUrl() throws for a bad address, so that it ends up on the error
    // screen instead of in a task nobody looks at.
    try {
        co_await QCoro::sleepFor(kSettleDelay);
        if (!self) co_return;

        // A forced retry may find an earlier page: it goes before the new one is made.
        _release();
        // Holds setSite() back from loading into the new view until the second pause is over.
        firstLoadStarted_ = false;
        auto* view = new QWebEngineView(pageScreen_);
        view->setObjectName(QStringLiteral("detectWebEngineView"));
        // The page is a child of the view and is deleted with it.
        view->setPage(new DetectWebPage([this] { return QUrl(sites_.url(site_)); }, view));
        static_cast<QGridLayout*>(pageScreen_->layout())->addWidget(view, 0, 0);
        // From the next redraw screen() reports the page instead of the initialising screen.
        webviewController_ = view;
        QWebEnginePage* page = view->page();
        connect(page, &QWebEnginePage::urlChanged, this,
                [](const QUrl& url) { log(QStringLiteral("页面URL变化: ") + url.toString()); });
        connect(page, &QWebEnginePage::loadingChanged, this, &DetectWebView::_onLoadingChanged);
        connect(page, &QWebEnginePage::renderProcessTerminated, this,
                [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                    if (status == QWebEnginePage::NormalTerminationStatus) return;
                    const QString reason = QStringLiteral("页面渲染进程意外退出（退出码 %1）").arg(exitCode);
                    log(QStringLiteral("WebView渲染进程异常退出: ") + reason);
                    // The view is kept, so a retry after this loads into the same page.
                    _showError(QStringLiteral("加载失败: ") + reason);
                });

        isLoading_ = true;
        errorMessage_.reset();
        _redraw();
        co_await QCoro::sleepFor(kSettleDelay);
        if (!self) co_return;
        firstLoadStarted_ = true;
        // The address is read only now, after both pauses, so a site chosen during them is the one
        // loaded.
        _loadUrl(sites_.url(site_));
    } catch (const std::exception& error) {
        const QString text = errorText(error);
        log(QStringLiteral("Qt WebEngine初始化失败: ") + text);
        // The widget may have gone during a wait, so the error is logged in either case but shown
        // only if there is still something to show it on.
        if (self) _showError(QStringLiteral("初始化失败: ") + text);
    }
}

void DetectWebView::_onLoadingChanged(const QWebEngineLoadingInfo& info) {
    switch (info.status()) {
        // An earlier error message is left alone here; the code that starts a load clears it
        // beforehand.
        case QWebEngineLoadingInfo::LoadStartedStatus: isLoading_ = true; break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
        case QWebEngineLoadingInfo::LoadStoppedStatus: isLoading_ = false; break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            // The overlay goes away for every failure, but not every failure is an error to show:
            // a 404 arrives in the HTTP status domain, sets no message and leaves the server's
            // page visible.
            isLoading_ = false;
            // A page the server answered with an error status is still a page to show.
            if (info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain &&
                info.errorCode() != kNavigationAborted) {
                const QString reason =
                    info.errorString() + QStringLiteral(" (") + info.url().toString() + QLatin1Char(')');
                log(QStringLiteral("WebView页面加载失败: ") + reason);
                errorMessage_ = QStringLiteral("加载失败: ") + reason;
            }
            break;
    }
    _redraw();
}

void DetectWebView::_showError(const QString& message) {
    errorMessage_ = message;
    isLoading_ = false;
    _redraw();
}

// Needs an existing view and throws before loading anything if the address is unusable. Strict
// parsing rejects malformed text instead of repairing it. A bare host name still parses as a valid
// relative URL, which is why the scheme is tested too.
void DetectWebView::_loadUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) throw AppException(QStringLiteral("无效的网址: ") + text);
    webviewController_->load(url);
}

void DetectWebView::setSite(DetectSite site) {
    if (site == site_) return;
    const DetectSite old = site_;
    site_ = site;
    // The choice is already stored at this point, so a start sequence still in progress, or a
    // later forced retry, will use it.
    if (!isWebViewAvailable_ || !compatibilityChecked_) return;
    log(QStringLiteral("检测网站变化，从 ") + sites_.label(old) + QStringLiteral(" 切换到 ") +
        sites_.label(site));
    // Puts the overlay up immediately, without waiting for the page's own load signal.
    isLoading_ = true;
    errorMessage_.reset();
    _redraw();
    // Before the start sequence's first load, that load picks up the new site by itself.
    if (!webviewController_ || !firstLoadStarted_) return;
    try {
        _loadUrl(sites_.url(site));
    } catch (const std::exception& error) {
        const QString text = errorText(error);
        log(QStringLiteral("WebView加载URL时出错: ") + text);
        _showError(QStringLiteral("加载失败: ") + text);
    }
}

QCoro::Task<void> DetectWebView::_retry() {
    // Without a view there is nothing to reload, so the whole start sequence has to run.
    if (!webviewController_) {
        _forceRetry();
        co_return;
    }
    try {
        isLoading_ = true;
        errorMessage_.reset();
        _redraw();
        // Lets later site changes load into this page, even if the retry came before the
        // sequence's own first load.
        firstLoadStarted_ = true;
        _loadUrl(sites_.url(site_));
    } catch (const std::exception& error) {
        const QString text = errorText(error);
        log(QStringLiteral("WebView重试加载时出错: ") + text);
        _showError(QStringLiteral("重试失败: ") + text);
    }
}

QCoro::Task<void> DetectWebView::_forceRetry() {
    compatibilityChecked_ = false;
    // Both flags return to their initial values, so an earlier failed check no longer influences
    // screen() while the new one runs.
    isWebViewAvailable_ = true;
    errorMessage_.reset();
    _redraw();
    co_await _checkAndInitialize();
}

void DetectWebView::_copyErrorMessage() {
    if (!errorMessage_) return;
    QGuiApplication::clipboard()->setText(*errorMessage_);
    ShortMessage::show(this, QStringLiteral("错误信息已复制"), ShortMessage::Kind::plain, 2s);
}

void DetectWebView::_openExternally() {
    // Opens the chosen site's configured address, not whichever page the view has moved on to.
    WebViewErrorScreen::openInBrowser(this, sites_.url(site_));
}

void DetectWebView::_release() {
    // Doing nothing without a view lets both the destructor and the start sequence call this
    // unconditionally.
    if (!webviewController_) return;
    try {
        QWebEngineView* view = webviewController_;
        // Its last signals must not reach a view that is going away.
        view->page()->disconnect(this);
        delete view;
    } catch (const std::exception& error) {
        log(QStringLiteral("WebView dispose错误（可忽略）: ") + errorText(error));
    }
    webviewController_ = nullptr;
}

// The library's one entry point (DetectWebViewModule).
extern "C" Q_DECL_EXPORT const DetectWebViewModule::Entry norvi_detect_webview_entry{
    .create = [](const DetectSiteList& sites, DetectSite site, QWidget* parent) -> QWidget* {
        // The parent owns the new view in the usual Qt way; with a null parent the caller has to
        // delete it.
        return new DetectWebView(sites, site, parent);
    },
    .setSite = [](QWidget* view, DetectSite site) { static_cast<DetectWebView*>(view)->setSite(site); },
};
