/*
 * Paints a checkable button as a track with a thumb; the base class holds the checked state and
 * toggles it on a click.
 */
#include "app/components/toggle_switch.h"

#include <QPainter>

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize ToggleSwitch::sizeHint() const {
    return {46, 26};
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 3, -1, -3);
    // The home page's green, not the desktop theme's highlight.
    const QColor on(0x43, 0xA0, 0x47);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? on : QColor(0xBD, 0xBD, 0xBD));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // At the fixed size of 46 by 26 the thumb is 24 across, with its left edge at 1 when off and
    // at 46 - 24 - 1 = 21 when on.
    const qreal d = height() - 2;
    const QRectF thumb(isChecked() ? width() - d - 1 : 1, 1, d, d);
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(0, 0, 0, 0x30), 1));
    p.drawEllipse(thumb);
}
