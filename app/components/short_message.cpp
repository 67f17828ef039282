#include "app/components/short_message.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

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
    message->QWidget::show();
    message->raise();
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
    const QRect textRect =
        fontMetrics().boundingRect(QRect(0, 0, width - 2 * kPadding, 10000), Qt::TextWordWrap, text_);
    const int height = textRect.height() + 2 * kPadding;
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
    p.drawText(rect().adjusted(kPadding, kPadding, -kPadding, -kPadding),
               Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, text_);
}
