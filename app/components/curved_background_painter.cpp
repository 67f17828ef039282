/*
 * Fills a closed path, curved along the top and straight on the other sides, and leaves the
 * caller's painter state as it was.
 */
#include "app/components/curved_background_painter.h"

#include <QLinearGradient>
#include <QPainterPath>

QPainterPath CurvedBackgroundPainter::shape(const QRectF& area) {
    const qreal rise = area.width() * kBulge;
    QPainterPath path;
    path.moveTo(area.left(), area.top() + rise);
    // A quadratic curve rises only halfway to its control point, so the crest just touches
    // area.top(). At width 1000 the ends lie 60 below the top and the control point 60 above it.
    path.quadTo(area.center().x(), area.top() - rise, area.right(), area.top() + rise);
    path.lineTo(area.bottomRight());
    path.lineTo(area.bottomLeft());
    path.closeSubpath();
    return path;
}

void CurvedBackgroundPainter::paint(QPainter& painter, const QRectF& area) {
    QLinearGradient gradient(area.topLeft(), area.bottomLeft());
    gradient.setColorAt(0.0, QColor(0x5e, 0xd6, 0x93));
    gradient.setColorAt(1.0, QColor(0x17, 0x9c, 0x57));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawPath(shape(area));
    painter.restore();
}
