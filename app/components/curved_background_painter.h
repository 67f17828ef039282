#pragma once

#include <QPainter>
#include <QRectF>

// The main screen's decorative backdrop: a vertical green gradient filling `area`, whose top
// edge bulges upwards in a shallow arc. Stateless.
class CurvedBackgroundPainter {
public:
    // How far the arc rises above the area's top corners, as a share of the area's width.
    static constexpr qreal kBulge = 0.06;

    static void paint(QPainter& painter, const QRectF& area);
    // The outline that paint() fills.
    static QPainterPath shape(const QRectF& area);
};
