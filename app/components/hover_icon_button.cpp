/*
 * Turns hover and press events into two flags that drive the painting and the tap. Enter and leave
 * set the hover flag and request a repaint; a left press arms the button, and the release decides
 * whether the callback runs. A leave disarms it, so press and release must belong to one visit of
 * the pointer.
 */
#include "app/components/hover_icon_button.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/components/vector_icon.h"

namespace {
constexpr qreal kIconSide = 24;
constexpr qreal kCornerRadius = 8;
}  // namespace

HoverIconButton::HoverIconButton(const QString& iconName, std::function<void()> onTap,
                                 const QColor& iconColor, const QColor& hoverColor, QWidget* parent)
    : QWidget(parent),
      iconName_(iconName),
      onTap_(std::move(onTap)),
      iconColor_(iconColor),
      hoverColor_(hoverColor) {
    setFixedSize(kSide, kSide);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void HoverIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isHovered_) {
        QPainterPath background;
        background.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        p.fillPath(background, hoverColor_);
    }
    // Centres the icon: (40 - 24) / 2 leaves 8 pixels on each side.
    const QRectF icon(QPointF(width() - kIconSide, height() - kIconSide) / 2, QSizeF(kIconSide, kIconSide));
    VectorIcon::paint(p, iconName_, icon, iconColor_);
}

void HoverIconButton::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void HoverIconButton::leaveEvent(QEvent* event) {
    isHovered_ = false;
    // Without this, a release arriving after the leave could still count as a tap.
    pressed_ = false;
    update();
    QWidget::leaveEvent(event);
}

void HoverIconButton::mousePressEvent(QMouseEvent* event) {
    // The base class ignores the event, so other buttons can reach the parent widget.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = true;
    event->accept();
}

void HoverIconButton::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the square cancels the tap, even though the press began inside.
    const bool tapped =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    // The callback may push a page or delete this button; nothing here touches it afterwards.
    if (tapped && onTap_) onTap_();
}
