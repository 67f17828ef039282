#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

// The screens' line icons, kept as SVG under the resource prefix /icons/home and tinted on
// use. Rendered at the target's pixel size, so they stay sharp at any scale. UI thread only.
class VectorIcon {
public:
    // Names: gear, globe, power, check_circle, warning, chevron_right, refresh, arrow_up,
    // arrow_down. An unknown name draws nothing.
    static void paint(QPainter& painter, const QString& name, const QRectF& rect, const QColor& colour);
    // The icon as a pixmap of `side` logical pixels at `devicePixelRatio`; cached.
    static QPixmap pixmap(const QString& name, int side, const QColor& colour, qreal devicePixelRatio = 1.0);
};
