#include "app/components/progress_ring.h"

#include <QPainter>
#include <QVariantAnimation>

ProgressRing::ProgressRing(int side, const QColor& colour, QWidget* parent)
    : QWidget(parent), colour_(colour), turn_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("progressRing"));
    setFixedSize(side, side);
    turn_->setStartValue(0.0);
    turn_->setEndValue(360.0);
    turn_->setDuration(1000);
    turn_->setLoopCount(-1);
    connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toReal();
        update();
    });
}

bool ProgressRing::isSpinning() const {
    return turn_->state() == QAbstractAnimation::Running;
}

void ProgressRing::showEvent(QShowEvent* event) {
    turn_->start();
    QWidget::showEvent(event);
}

void ProgressRing::hideEvent(QHideEvent* event) {
    turn_->stop();
    QWidget::hideEvent(event);
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = qMax<qreal>(2, width() / 8.0);
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    p.setPen(QPen(colour_, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt's angles run counter-clockwise in 1/16 degree; turn clockwise.
    p.drawArc(ring, qRound(-angle_ * 16), 270 * 16);
}
