#pragma once

#include <QLabel>
#include <QWidget>

// The two screens that stand in for the web page: `compatibility` (the engine cannot run here,
// orange) and `load` (the engine failed to start or load the page, red). They show the error
// text and report button presses; DetectWebView (or the detect page, when the view's library
// is missing) acts on them. UI thread.
class WebViewErrorScreen : public QWidget {
    Q_OBJECT
public:
    enum class Kind { compatibility, load };

    explicit WebViewErrorScreen(Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    void setMessage(const QString& message);
    QString message() const { return message_->text(); }
    // Hides the compatibility screen's advice on what to install, where installing helps nothing.
    void hideInstallAdvice();

    // "使用本地浏览器打开": hands `url` to the desktop's browser when it is an absolute,
    // well-formed address, and says on `messageParent` how it went.
    static void openInBrowser(QWidget* messageParent, const QString& url);

    // The compatibility screen's two lines on what to install: this system's engine and where
    // it comes from.
    static QString installAdvice();

signals:
    void retryClicked();           // load error: "重试"
    void forceRetryClicked();      // compatibility: "重新检测"
    void copyClicked();            // "复制信息" / "复制错误信息"
    void openExternallyClicked();  // "使用本地浏览器打开" / "使用浏览器打开"

private:
    Kind kind_;
    QLabel* message_;
    QLabel* advice_ = nullptr;
};
