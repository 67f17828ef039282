#include "app/components/progress_ring.h"

#include <QPainter>

ProgressRing::ProgressRing(int diameter, QColor color, QWidget* parent)
    : QWidget(parent), diameter_(diameter), color_(color) {
    setObjectName(QStringLiteral("progressRing"));
    setFixedSize(diameter, diameter);
    timer_.setInterval(33);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 12) % 360;
        update();
    });
}

void ProgressRing::showEvent(QShowEvent* event) {
    timer_.start();
    QWidget::showEvent(event);
}

void ProgressRing::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = qMax(2.0, diameter_ / 10.0);
    const QRectF ring = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    QColor track = color_;
    track.setAlphaF(0.15);
    p.setPen(QPen(track, stroke));
    p.drawEllipse(ring);
    p.setPen(QPen(color_, stroke, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(ring, -angle_ * 16, 100 * 16);
}
