/*
 * Draws each icon as strokes in fixed grid coordinates and leaves sizing to the painter's
 * transform. The pixmap is created in device pixels, cleared, and scaled so that the grid fills
 * it; the shape code then needs no knowledge of size or screen density.
 */
#include "app/components/line_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// Every shape is drawn on a 24 x 24 grid.
void drawShape(QPainter& p, LineIcon::Shape shape, const QColor& color) {
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (shape) {
        case LineIcon::Shape::globe:
            p.drawEllipse(QRectF(3, 3, 18, 18));
            p.drawEllipse(QRectF(8, 3, 8, 18));
            p.drawLine(QPointF(3.5, 12), QPointF(20.5, 12));
            p.drawLine(QPointF(5, 7.5), QPointF(19, 7.5));
            p.drawLine(QPointF(5, 16.5), QPointF(19, 16.5));
            break;
        case LineIcon::Shape::phone:
            p.drawRoundedRect(QRectF(6.5, 2.5, 11, 19), 2, 2);
            p.drawLine(QPointF(10.5, 18.5), QPointF(13.5, 18.5));
            break;
        case LineIcon::Shape::error:
            p.drawEllipse(QRectF(3, 3, 18, 18));
            p.drawLine(QPointF(12, 7.5), QPointF(12, 13));
            // A point drawn with a round cap becomes a dot as wide as the pen, here 2.6 grid
            // units.
            p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap));
            p.drawPoint(QPointF(12, 16.5));
            break;
        case LineIcon::Shape::browser:
            p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
            p.drawLine(QPointF(3, 8.5), QPointF(21, 8.5));
            p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
            p.drawPoint(QPointF(6, 6.3));
            p.drawPoint(QPointF(8.5, 6.3));
            break;
        case LineIcon::Shape::refresh: {
            // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
            // Starting at 60 and sweeping 300 degrees leaves the upper right open for the arrow
            // head.
            p.drawArc(QRectF(4.5, 4.5, 15, 15), 60 * 16, 300 * 16);
            QPainterPath head;
            head.moveTo(20.5, 3.5);
            head.lineTo(20.5, 9);
            head.lineTo(15, 9);
            p.drawPath(head);
            break;
        }
        case LineIcon::Shape::copy:
            p.drawRoundedRect(QRectF(8.5, 8.5, 12, 12), 2, 2);
            // The rear sheet is an open line that stops short of the front one: with no brush, the
            // front sheet would not hide lines beneath it.
            p.drawPolyline(QPolygonF({QPointF(15.5, 5), QPointF(15.5, 3.5), QPointF(3.5, 3.5),
                                      QPointF(3.5, 15.5), QPointF(5, 15.5)}));
            break;
        case LineIcon::Shape::check:
            p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({QPointF(4.5, 12.5), QPointF(9.5, 17.5), QPointF(19.5, 6.5)}));
            break;
    }
}

}  // namespace

QPixmap LineIcon::pixmap(Shape shape, const QColor& color, int size, qreal devicePixelRatio) {
    // Size 20 at ratio 2 allocates 40 x 40 device pixels, while painting still uses 20 x 20
    // logical units.
    QPixmap image(QSize(size, size) * devicePixelRatio);
    image.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's contents are undefined until filled.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // At size 20 the factor is 20 / 24, so grid coordinate 12 lands at 10 and pen widths shrink
    // equally.
    p.scale(size / 24.0, size / 24.0);
    drawShape(p, shape, color);
    return image;
}

QIcon LineIcon::icon(Shape shape, const QColor& color, int size) {
    return QIcon(pixmap(shape, color, size));
}
