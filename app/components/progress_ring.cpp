/*
 * Draws a round-capped arc and turns it with a timer. Each tick advances the angle and asks for a
 * repaint, which draws the arc from that angle. Showing the widget starts the timer and hiding it
 * stops it, so a hidden ring costs no ticks and later goes on from the angle it had.
 */
#include "app/components/progress_ring.h"

#include <QPainter>

ProgressRing* ProgressRing::busyIndicator(QWidget* parent) {
    auto* ring =
        new ProgressRing(40, parent->palette().color(QPalette::Highlight), parent,
                         Look{.arcDegrees = 270, .track = false, .stepDegrees = 8, .intervalMs = 16});
    ring->setObjectName(QStringLiteral("busyIndicator"));
    return ring;
}

ProgressRing::ProgressRing(int diameter, QColor color, QWidget* parent, Look look)
    : QWidget(parent), diameter_(diameter), color_(color), look_(look) {
    setObjectName(QStringLiteral("progressRing"));
    setFixedSize(diameter, diameter);
    timer_.setInterval(look_.intervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // The modulo keeps the angle within 0 to 359: with a step of 12, 348 is followed by 0.
        angle_ = (angle_ + look_.stepDegrees) % 360;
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
    // A tenth of the diameter but at least 2, so 16 gives 2 and 40 gives 4. The inset below keeps
    // the whole pen width inside the widget.
    const qreal stroke = qMax(2.0, diameter_ / 10.0);
    const QRectF ring = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    if (look_.track) {
        QColor track = color_;
        track.setAlphaF(0.15);
        p.setPen(QPen(track, stroke));
        p.drawEllipse(ring);
    }
    p.setPen(QPen(color_, stroke, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles in 1/16 degree, counter-clockwise; the arc turns clockwise.
    p.drawArc(ring, -angle_ * 16, look_.arcDegrees * 16);
}
