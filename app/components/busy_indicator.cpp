/*
 * Advances an angle on a timer that the show and hide events start and stop, and paints a
 * three-quarter arc from it.
 */
#include "app/components/busy_indicator.h"

#include <QPainter>
#include <QTimer>

BusyIndicator::BusyIndicator(QWidget* parent, int diameter)
    : QWidget(parent), diameter_(diameter), timer_(new QTimer(this)) {
    setObjectName(QStringLiteral("busyIndicator"));
    setFixedSize(sizeHint());
    timer_->setInterval(16);
    connect(timer_, &QTimer::timeout, this, [this] {
        // Eight degrees per tick closes a turn in 45 ticks, about 720 ms at 16 ms each.
        angle_ = (angle_ + 8) % 360;
        update();
    });
}

QSize BusyIndicator::sizeHint() const {
    return {diameter_, diameter_};
}

void BusyIndicator::showEvent(QShowEvent*) {
    timer_->start();
}

void BusyIndicator::hideEvent(QHideEvent*) {
    timer_->stop();
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = diameter_ / 10.0;
    p.setPen(QPen(palette().color(QPalette::Highlight), pen, Qt::SolidLine, Qt::RoundCap));
    // The stroke extends half its width beyond the box, so the inset keeps it unclipped: diameter
    // 40 gives a pen of 4 and a box 32 wide.
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // Qt counts angles in 1/16 degree, counter-clockwise; the arc turns clockwise.
    p.drawArc(box, -angle_ * 16, 270 * 16);
}
