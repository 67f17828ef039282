#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include <qcoro/qcorotask.h>

#include "app/components/detect_site.h"
#include "app/components/detect_webview.h"
#include "app/components/detect_webview_module.h"

class DetectConnectCard;
class QLabel;
class QStackedLayout;
class VpnService;
class WebViewErrorScreen;

// The detect tab: a title bar with the site menu and settings buttons over a body that shows
// the chosen detection site while the tunnel is up and the tab is selected, a hint while the tab
// is not selected, and a connect card while the tunnel is down. The web view exists only while
// the site is shown. Follows VpnService's changes for its whole life. UI thread only.
class DetectPage : public QWidget {
    Q_OBJECT
public:
    // Loads the web view's library (DetectWebViewModule::entry); throws when it cannot.
    using ModuleLoader = std::function<const DetectWebViewModule::Entry&()>;
    // Whether the window may show pages itself (EmbeddedPages::allowed).
    using PagesAllowed = std::function<bool()>;
    // `vpn` must outlive the page.
    DetectPage(VpnService& vpn, DetectSiteList sites, QWidget* parent = nullptr);
    DetectPage(VpnService& vpn, DetectSiteList sites, ModuleLoader loader, QWidget* parent = nullptr);
    DetectPage(VpnService& vpn, DetectSiteList sites, ModuleLoader loader, PagesAllowed pagesAllowed,
               QWidget* parent = nullptr);

    // True exactly while the detect tab is the selected one.
    void setIsVisible(bool visible);
    bool isVisibleTab() const { return isVisible_; }  // QWidget::isVisible is the widget's own

    DetectSite selectedSite() const { return selectedSite_; }
    bool isConnecting() const { return isConnecting_; }
    // The web view while it exists.
    DetectWebView* webView() const { return webView_; }
    // The compatibility screen shown instead of the view when its library could not be loaded,
    // or when the window may not show pages (as root).
    WebViewErrorScreen* moduleError() const { return moduleError_; }

signals:
    // The gear was tapped: whoever holds the services opens the settings page.
    void settingsRequested();

private:
    void _rebuild();
    QCoro::Task<void> _connect();
    void _openSiteMenu();
    void _onSiteSelected(DetectSite site);
    void _showModuleError(const QString& message, bool installAdvice);
    void _openExternally();

    VpnService& vpn_;
    DetectSiteList sites_;
    bool isVisible_ = false;
    DetectSite selectedSite_ = DetectSiteList::kDefault;
    bool isConnecting_ = false;

    QStackedLayout* body_;
    QWidget* webArea_;
    QPointer<DetectWebView> webView_;
    ModuleLoader loader_;
    PagesAllowed pagesAllowed_;
    WebViewErrorScreen* moduleError_ = nullptr;
    QLabel* hint_;
    QWidget* cardArea_;
    DetectConnectCard* card_;
};
