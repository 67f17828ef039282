#pragma once

#include <QPointer>
#include <QStackedLayout>
#include <QWidget>
#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/components/detect_site.h"

class QLabel;
class QWebEngineView;
class QWebEngineLoadingInfo;
class WebViewErrorScreen;

// Shows one detection site in the embedded browser engine. Built into libnorvi_webview.so, which
// the detect page loads through DetectWebViewModule. It checks the engine and creates its
// page only after it has been drawn for the first time, and releases the page (and with it the
// render process) when it is destroyed, so it should live only while it is on screen. Each
// step that follows a wait stops when the widget is gone. UI thread only.
class DetectWebView : public QWidget {
    Q_OBJECT
public:
    // What the widget shows; decided on every redraw.
    enum class Screen { initialising, page, compatibilityError, loadError };

    // Pause before the page is created and before its first load.
    static constexpr std::chrono::milliseconds kSettleDelay{100};

    DetectWebView(DetectSiteList sites, DetectSite site, QWidget* parent = nullptr);
    ~DetectWebView() override;

    // A different site loads it in the existing page once the start sequence is past its check.
    void setSite(DetectSite site);
    DetectSite site() const { return site_; }

    // Inline, like the getters below, so a program that loads the view's library at run time
    // (DetectWebViewModule) can read them without linking it.
    Screen screen() const {
        if (!errorMessage_) return webviewController_.isNull() ? Screen::initialising : Screen::page;
        if (!isWebViewAvailable_ && compatibilityChecked_) return Screen::compatibilityError;
        return Screen::loadError;
    }
    bool isLoading() const { return isLoading_; }
    std::optional<QString> errorMessage() const { return errorMessage_; }
    QWebEngineView* webviewController() const;

signals:
    // After every change of what is shown.
    void redrawn();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> _checkAndInitialize();
    QCoro::Task<void> _initializeController();
    QCoro::Task<void> _retry();
    QCoro::Task<void> _forceRetry();
    void _copyErrorMessage();
    void _openExternally();
    void _release();
    void _loadUrl(const QString& text);
    void _onLoadingChanged(const QWebEngineLoadingInfo& info);
    void _showError(const QString& message);
    void _redraw();

    DetectSiteList sites_;
    DetectSite site_;
    bool started_ = false;
    // The start sequence has asked for its first load; before that a site change needs no load.
    bool firstLoadStarted_ = false;

    QPointer<QWebEngineView> webviewController_;
    std::optional<QString> errorMessage_;
    bool isLoading_ = true;
    bool isWebViewAvailable_ = true;
    bool compatibilityChecked_ = false;

    QStackedLayout* stack_;
    QWidget* initialising_;
    QWidget* pageScreen_;
    QWidget* loadingOverlay_;
    WebViewErrorScreen* compatibilityError_;
    WebViewErrorScreen* loadError_;
};
