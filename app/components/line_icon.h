#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// Small line icons drawn with QPainter, so the screens need no icon font or image files.
// Pure functions of their arguments; UI thread (QPixmap).
class LineIcon {
public:
    enum class Shape { globe, phone, error, browser, refresh, copy, check };

    // `size` in device-independent pixels, sharp on screens with `devicePixelRatio`.
    static QPixmap pixmap(Shape shape, const QColor& color, int size, qreal devicePixelRatio = 2.0);
    static QIcon icon(Shape shape, const QColor& color, int size = 20);
};
