/*
 * Shows a text bar along the bottom edge of a window and removes it after a delay. show() retires
 * the bar already there, creates a new one as a child of the top-level window and starts its
 * timer. place() breaks the text into lines and sets the geometry, and paintEvent draws the stored
 * lines. An event filter on the window runs place() again on a resize, so the line breaks follow
 * the width.
 */
#include "app/components/short_message.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>

#include "app/components/app_font.h"

namespace {
constexpr int kMargin = 12;
constexpr int kPadding = 14;
const char kObjectName[] = "shortMessage";
}  // namespace

ShortMessage::ShortMessage(QWidget* window, const QString& text, Kind kind)
    : QWidget(window), text_(text), kind_(kind) {
    setObjectName(QString::fromLatin1(kObjectName));
    // The text is painted; assistive tools read it from here.
    setAccessibleName(text);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont f = AppFont::withChineseFamily(font());
    f.setPointSizeF(10.5);
    setFont(f);
    window->installEventFilter(this);
    place();
}

ShortMessage* ShortMessage::current(const QWidget* anchor) {
    if (!anchor) return nullptr;
    const QWidget* window = anchor->window();
    for (auto* child :
         window->findChildren<ShortMessage*>(QString::fromLatin1(kObjectName), Qt::FindDirectChildrenOnly)) {
        // deleteLater() leaves a retired bar among the window's children until the event loop gets
        // to it, so this property tells it apart from the live one.
        if (!child->property("closing").toBool()) return child;
    }
    return nullptr;
}

ShortMessage* ShortMessage::show(QWidget* anchor, const QString& text, Kind kind,
                                 std::chrono::milliseconds duration) {
    if (!anchor) return nullptr;
    if (ShortMessage* old = current(anchor)) {
        old->setProperty("closing", true);
        old->deleteLater();
    }
    auto* message = new ShortMessage(anchor->window(), text, kind);
    // The static show() hides the base class's method of the same name, so the call has to be
    // qualified.
    message->QWidget::show();
    message->raise();
    // With the message as context object, the callback is dropped if the message is deleted first,
    // for instance when a newer one replaces it.
    QTimer::singleShot(duration, message, [message] {
        message->setProperty("closing", true);
        message->deleteLater();
    });
    return message;
}

QColor ShortMessage::background() const {
    switch (kind_) {
        case Kind::success: return QColor(0x4C, 0xAF, 0x50);  // Material green
        case Kind::error: return QColor(0xF4, 0x43, 0x36);    // Material red
        case Kind::plain: break;
    }
    return QColor(0x32, 0x32, 0x32);
}

void ShortMessage::place() {
    QWidget* window = parentWidget();
    const int width = window->width() - 2 * kMargin;
    // A window 400 wide gives a bar of 376 and text lines of 348. The floor of 1 keeps the line
    // width positive in a very narrow window.
    const int textWidth = std::max(1, width - 2 * kPadding);
    // A server's message can be pages long: a few lines of it, the last one elided, keep the bar
    // from growing past the window's top (the whole text is in the log).
    lines_.clear();
    QString text = text_;
    // QTextLayout breaks lines at a line separator, not at a newline character.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(textWidth);
        // With three lines stored, the fourth takes all the remaining text, folded into one line
        // by simplified() and elided to fit.
        if (lines_.size() == kMaxLines - 1) {
            const QString rest = text.mid(line.textStart()).simplified();
            const QString shown = fontMetrics().elidedText(rest, Qt::ElideRight, textWidth);
            lines_ << shown;
            break;
        }
        lines_ << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // Empty text still gets the height of one line.
    const int height =
        std::max<int>(1, static_cast<int>(lines_.size())) * fontMetrics().lineSpacing() + 2 * kPadding;
    setGeometry(kMargin, window->height() - height - kMargin, width, height);
}

bool ShortMessage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

void ShortMessage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 4, 4);
    p.fillPath(path, background());
    p.setPen(Qt::white);
    const int lineHeight = fontMetrics().lineSpacing();
    for (int i = 0; i < lines_.size(); ++i) {
        p.drawText(QRect(kPadding, kPadding + i * lineHeight, width() - 2 * kPadding, lineHeight),
                   Qt::AlignVCenter | Qt::AlignLeft, lines_[i]);
    }
}
