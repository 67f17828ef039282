/*
 * Turns a named SVG resource into a pixmap in one colour and keeps it in a cache shared by all
 * callers. paint() works out the pixel density it needs, takes the pixmap from pixmap() and
 * centres it in the rectangle, so both ways of drawing an icon use the same cache.
 */
#include "app/components/vector_icon.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace {
QString resourcePath(const QString& name) {
    return QStringLiteral(":/icons/home/%1.svg").arg(name);
}
}  // namespace

QPixmap VectorIcon::pixmap(const QString& name, int side, const QColor& colour, qreal devicePixelRatio) {
    static QHash<QString, QPixmap> cache;
    // Whole device pixels, at least one, since an empty image could not be painted on: 16 at a
    // ratio of 1.5 gives 24.
    const int pixels = qMax(1, qRound(side * devicePixelRatio));
    const QString key = QStringLiteral("%1/%2/%3").arg(name).arg(pixels).arg(colour.rgba());
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;

    QSvgRenderer renderer(resourcePath(name));
    // A failed load returns a null pixmap and is not cached, so the next call tries the resource
    // again.
    if (!renderer.isValid()) return {};
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is converted.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, pixels, pixels));
        // The SVGs are drawn in black; keep their shape and take the requested colour.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), colour);
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    // Bounds the cache by emptying it whole: it can reach 257 entries, and the next new icon
    // starts it afresh.
    if (cache.size() > 256) cache.clear();
    cache.insert(key, result);
    return result;
}

void VectorIcon::paint(QPainter& painter, const QString& name, const QRectF& rect, const QColor& colour) {
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Horizontal scale only. A 20-unit icon at scale 1.5 and ratio 2 is rendered at 60 pixels;
    // scales below 1 count as 1 in the call below.
    const qreal scale = painter.transform().m11();
    const int side = qRound(qMin(rect.width(), rect.height()));
    if (side <= 0) return;
    // Render at the final device size, so a scaled painter still gets a sharp icon.
    const QPixmap pm = pixmap(name, side, colour, dpr * qMax<qreal>(scale, 1.0));
    if (pm.isNull()) return;
    const QRectF target(rect.center().x() - side / 2.0, rect.center().y() - side / 2.0, side, side);
    painter.drawPixmap(target, pm, QRectF(pm.rect()));
}
