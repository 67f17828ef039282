/*
 * Draws the core on demand: the setters only record a changed look and mark the cached pixmap
 * stale, and the next pixmap() call repaints it when it is stale or wanted at another diameter or
 * device ratio. Painting measures in logical pixels, while the pixmap itself is sized in physical
 * ones. An unchanged value leaves the cache valid, so callers may repeat a setter freely.
 */
#include "app/components/connection_core.h"

#include <QPainter>
#include <QRadialGradient>

#include "app/components/vector_icon.h"

namespace {
const QColor kCoreLight(0x66, 0xBB, 0x6A);
const QColor kCoreDark(0x2E, 0x7D, 0x32);
}  // namespace

void ConnectionCore::setLook(const QString& label, ConnectionMark mark) {
    if (label == label_ && mark == mark_) return;
    label_ = label;
    mark_ = mark;
    dirty_ = true;
}

void ConnectionCore::setRingAngle(qreal degrees) {
    if (degrees == ringAngle_) return;
    ringAngle_ = degrees;
    // The angle is stored under every mark but is drawn only by the ring. A later switch to
    // progressRing goes through setLook(), which marks the cache stale and so picks up the stored
    // angle.
    if (mark_ == ConnectionMark::progressRing) dirty_ = true;
}

void ConnectionCore::setFont(const QFont& font) {
    if (font == font_) return;
    font_ = font;
    dirty_ = true;
}

// The reference is to the member itself, so a later call with another size replaces the picture
// behind it.
const QPixmap& ConnectionCore::pixmap(qreal diameter, qreal devicePixelRatio) {
    if (dirty_ || diameter != cachedDiameter_ || devicePixelRatio != cachedRatio_)
        render(diameter, devicePixelRatio);
    return cache_;
}

void ConnectionCore::render(qreal diameter, qreal devicePixelRatio) {
    ++renderCount_;
    dirty_ = false;
    cachedDiameter_ = diameter;
    cachedRatio_ = devicePixelRatio;
    // Rounded up so that a fractional edge is not cut off: 150.5 at ratio 1.5 is 225.75, which
    // gives 226. The minimum of 1 keeps the pixmap paintable at diameter 0.
    const int pixels = qMax(1, qCeil(diameter * devicePixelRatio));
    cache_ = QPixmap(pixels, pixels);
    cache_.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined, and the corners outside the circle must stay clear.
    cache_.fill(Qt::transparent);

    QPainter p(&cache_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF circle(0, 0, diameter, diameter);
    // The light spot sits up and to the left: at diameter 200 it moves from (100, 100) to (70,
    // 60), with radius 150.
    QRadialGradient fill(circle.center() - QPointF(diameter * 0.15, diameter * 0.2), diameter * 0.75);
    fill.setColorAt(0, kCoreLight);
    fill.setColorAt(1, kCoreDark);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(circle);

    // Mark above the label, the pair centred in the circle.
    const qreal markSide = diameter * 0.26;
    QFont font = font_;
    font.setPixelSize(qMax(8, qRound(diameter * 0.1)));
    font.setBold(true);
    p.setFont(font);
    const qreal textHeight = QFontMetricsF(font).height();
    const qreal gap = diameter * 0.05;
    // At diameter 200 the mark is 52 and the gap 10; with a text height of 24 the pair starts at
    // (200 - 52 - 10 - 24) / 2 = 57.
    const qreal top = (diameter - markSide - gap - textHeight) / 2;
    const QRectF markRect((diameter - markSide) / 2, top, markSide, markSide);

    if (mark_ == ConnectionMark::progressRing) {
        const qreal width = qMax<qreal>(2, markSide * 0.1);
        const QRectF ring = markRect.adjusted(width, width, -width, -width);
        p.setPen(QPen(QColor(255, 255, 255, 70), width));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring);
        // At ringAngle_ 90 the arc starts at -1440, which is six o'clock, and spans 100 degrees
        // over the faint full ring.
        p.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap));
        // Qt counts angles counter-clockwise in 1/16 degree; turn clockwise.
        p.drawArc(ring, qRound(-ringAngle_ * 16), 100 * 16);
    } else {
        VectorIcon::paint(
            p,
            mark_ == ConnectionMark::checkCircle ? QStringLiteral("check_circle") : QStringLiteral("power"),
            markRect, Qt::white);
    }

    p.setPen(Qt::white);
    p.drawText(QRectF(0, markRect.bottom() + gap, diameter, textHeight), Qt::AlignCenter, label_);
}
