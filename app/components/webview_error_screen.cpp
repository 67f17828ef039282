/*
 * Builds one of two error pages, chosen by the kind given at construction, from shared button and
 * label helpers. The buttons do no work themselves: each click is passed on as one of the widget's
 * signals, and the owner decides what follows. Message and advice can be changed later without
 * rebuilding the layout. openInBrowser() is static and uses no screen, so it can serve any widget
 * that can host a short message.
 */
#include "app/components/webview_error_screen.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>

#include "app/components/line_icon.h"
#include "app/components/short_message.h"
#include "app/utils/errors.h"

namespace {

const QColor kWarning(0xEF, 0x6C, 0x00);
const QColor kError(0xD3, 0x2F, 0x2F);

// Makes either the filled main button (coloured background, white text and icon) or an outlined
// one (white background, coloured text, border and icon). The icon has to be tinted here because
// the style sheet colours only the text. The parent owns the button.
QPushButton* makeButton(const QString& objectName, LineIcon::Shape icon, const QString& text,
                        const QColor& color, bool main, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setIcon(LineIcon::icon(icon, main ? QColor(Qt::white) : color, 18));
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(40);
    const QString c = color.name();
    // Both values go into one arg() call, which fills every %1 and %2 in a single pass. On hover
    // the filled button turns darker. The outlined one gets a pale tint: lighter(190) pushes the
    // brightness past its maximum, and Qt takes the excess out of the saturation.
    button->setStyleSheet(
        main ? QStringLiteral(
                   "QPushButton{background:%1;color:white;border:none;border-radius:8px;padding:0 16px;"
                   "font-size:14px;}QPushButton:hover{background:%2;}")
                   .arg(c, color.darker(115).name())
             : QStringLiteral("QPushButton{background:white;color:%1;border:1px solid %1;border-radius:8px;"
                              "padding:0 14px;font-size:14px;}QPushButton:hover{background:%2;}")
                   .arg(c, color.lighter(190).name()));
    return button;
}

// Word wrap lets long error texts grow downwards instead of widening the page.
QLabel* makeLabel(const QString& text, const QString& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

}  // namespace

// The kind fixes colour, texts and buttons for the widget's whole life; showing the other screen
// takes another instance.
WebViewErrorScreen::WebViewErrorScreen(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    const bool compatibility = kind == Kind::compatibility;
    const QColor color = compatibility ? kWarning : kError;
    setObjectName(compatibility ? QStringLiteral("compatibilityErrorScreen")
                                : QStringLiteral("loadErrorScreen"));
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // The selector is built from the object name, so the name must be set first. Naming the widget
    // also keeps the white background from being applied to its child labels and buttons.
    setStyleSheet(QStringLiteral("#%1{background:white;}").arg(objectName()));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(14);
    // Together with the stretch at the end, this keeps the content vertically centred.
    layout->addStretch(1);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("errorIcon"));
    icon->setPixmap(
        LineIcon::pixmap(compatibility ? LineIcon::Shape::phone : LineIcon::Shape::error, color, 72));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);

    auto* heading =
        makeLabel(compatibility ? QStringLiteral("WebView兼容性问题") : QStringLiteral("WebView加载失败"),
                  QStringLiteral("font-size:20px;font-weight:bold;color:%1;").arg(color.name()), this);
    heading->setObjectName(QStringLiteral("errorHeading"));
    layout->addWidget(heading);

    message_ = makeLabel(QString(), QStringLiteral("font-size:14px;color:#424242;"), this);
    message_->setObjectName(QStringLiteral("errorMessage"));
    // Lets the user select part of the error text with the mouse, besides the copy button.
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message_);

    // Only this branch creates advice_; on the load screen it stays null, which
    // hideInstallAdvice() relies on. Here opening the browser is the main action, while the load
    // screen puts retrying first.
    if (compatibility) {
        advice_ = makeLabel(installAdvice(), QStringLiteral("font-size:12px;color:#757575;"), this);
        advice_->setObjectName(QStringLiteral("errorAdvice"));
        advice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(advice_);
        layout->addSpacing(8);

        auto* open = makeButton(QStringLiteral("openExternallyButton"), LineIcon::Shape::browser,
                                QStringLiteral("使用本地浏览器打开"), color, true, this);
        layout->addWidget(open);
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* retry = makeButton(QStringLiteral("forceRetryButton"), LineIcon::Shape::refresh,
                                 QStringLiteral("重新检测"), color, false, this);
        auto* copy = makeButton(QStringLiteral("copyButton"), LineIcon::Shape::copy,
                                QStringLiteral("复制信息"), color, false, this);
        // Equal stretch factors give both buttons the same share of the row.
        row->addWidget(retry, 1);
        row->addWidget(copy, 1);
        layout->addLayout(row);
        // Signal to signal: the button's checked argument is dropped and the screen's own signal
        // is emitted at once.
        connect(open, &QPushButton::clicked, this, &WebViewErrorScreen::openExternallyClicked);
        connect(retry, &QPushButton::clicked, this, &WebViewErrorScreen::forceRetryClicked);
        connect(copy, &QPushButton::clicked, this, &WebViewErrorScreen::copyClicked);
    } else {
        layout->addSpacing(8);
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* retry = makeButton(QStringLiteral("retryButton"), LineIcon::Shape::refresh,
                                 QStringLiteral("重试"), color, true, this);
        auto* open = makeButton(QStringLiteral("openExternallyButton"), LineIcon::Shape::browser,
                                QStringLiteral("使用浏览器打开"), color, false, this);
        // The stretches on both sides keep the two buttons at their natural width in the middle.
        row->addStretch(1);
        row->addWidget(retry);
        row->addWidget(open);
        row->addStretch(1);
        layout->addLayout(row);
        auto* copy = makeButton(QStringLiteral("copyButton"), LineIcon::Shape::copy,
                                QStringLiteral("复制错误信息"), color, false, this);
        layout->addWidget(copy, 0, Qt::AlignHCenter);
        // This screen emits retryClicked, whereas the compatibility screen's retry button emits
        // forceRetryClicked; an owner serving both kinds must connect both.
        connect(retry, &QPushButton::clicked, this, &WebViewErrorScreen::retryClicked);
        connect(open, &QPushButton::clicked, this, &WebViewErrorScreen::openExternallyClicked);
        connect(copy, &QPushButton::clicked, this, &WebViewErrorScreen::copyClicked);
    }
    layout->addStretch(1);
}

void WebViewErrorScreen::setMessage(const QString& message) {
    message_->setText(message);
}

void WebViewErrorScreen::hideInstallAdvice() {
    if (advice_) advice_->hide();
}

// Reports the result only through the short message and returns nothing. Success is shown for two
// seconds, failure for three.
void WebViewErrorScreen::openInBrowser(QWidget* messageParent, const QString& text) {
    using namespace std::chrono_literals;
    try {
        // The desktop opens it with the user's browser (or the handler the program installed)
        // and says whether it could.
        const QUrl url(text, QUrl::StrictMode);
        // The tests run left to right, so the desktop is asked only about a valid address with a
        // scheme; `page.html` has none and is refused here. A true result means the desktop
        // accepted the request, not that the page loaded.
        if (!url.isValid() || url.scheme().isEmpty() || !QDesktopServices::openUrl(url))
            throw AppException(QStringLiteral("无法打开URL: ") + text);
        ShortMessage::show(messageParent, QStringLiteral("已使用本地浏览器中打开网页"),
                           ShortMessage::Kind::plain, 2s);
    } catch (const std::exception& error) {
        ShortMessage::show(messageParent, QStringLiteral("使用本地浏览器打开失败: ") + errorText(error),
                           ShortMessage::Kind::error, 3s);
    }
}
