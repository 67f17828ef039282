#include "app/components/glow_layer.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>

namespace {
// The glow circle fills the square at its largest (scale 1.2).
constexpr qreal kMaxGlowScale = 1.2;
}  // namespace

GlowLayer::GlowLayer(CoreSource core, QWidget* parent) : QWidget(parent), core_(std::move(core)) {
    setObjectName(QStringLiteral("glow"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

qreal GlowLayer::glowOpacity(qreal v) {
    return qBound(0.0, 1.0 - 0.5 * v, 1.0);
}
qreal GlowLayer::glowScale(qreal v) {
    return 1.0 + 0.2 * v;
}

void GlowLayer::setGlow(const QColor& colour, qreal value) {
    if (colour != colour_) glow_ = QPixmap();
    colour_ = colour;
    value_ = value;
    update();
}

void GlowLayer::captureBackdrop() {
    const qreal dpr = devicePixelRatioF();
    backdrop_ = QPixmap(size() * dpr);
    backdrop_.setDevicePixelRatio(dpr);
    backdrop_.fill(palette().color(QPalette::Window));
    QPainter p(&backdrop_);
    // The ancestors' own drawing (without their children) is what shows behind the button.
    QList<QWidget*> ancestors;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        ancestors.prepend(w);
        if (w->isWindow()) break;
    }
    for (QWidget* ancestor : ancestors) {
        const QRect source(mapTo(ancestor, QPoint()), size());
        ancestor->render(&p, QPoint(), QRegion(source),
                         ancestor->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
    }
    backdropKey_ = QRect(mapTo(window(), QPoint()), size());
    backdropWindowSize_ = window()->size();
}

void GlowLayer::paintEvent(QPaintEvent* event) {
    ++paintCount_;
    for (const QRect& r : event->region()) paintedPixels_ += qint64(r.width()) * r.height();

    if (backdrop_.isNull() || backdropKey_ != QRect(mapTo(window(), QPoint()), size()) ||
        backdropWindowSize_ != window()->size() ||
        !qFuzzyCompare(backdrop_.devicePixelRatio(), devicePixelRatioF()))
        captureBackdrop();

    QPainter p(this);
    p.drawPixmap(0, 0, backdrop_);
    p.setRenderHint(QPainter::Antialiasing);

    const qreal side = qMin(width(), height());
    const QPointF centre(width() / 2.0, height() / 2.0);
    const qreal dpr = devicePixelRatioF();
    if (glow_.isNull() || glow_.devicePixelRatio() != dpr || glow_.width() != qCeil(side * dpr)) {
        // The soft circle at its largest size; frames draw it scaled down and faded.
        glow_ = QPixmap(qCeil(side * dpr), qCeil(side * dpr));
        glow_.setDevicePixelRatio(dpr);
        glow_.fill(Qt::transparent);
        QPainter g(&glow_);
        g.setRenderHint(QPainter::Antialiasing);
        QRadialGradient soft(QPointF(side / 2, side / 2), side / 2);
        QColor edge = colour_;
        edge.setAlpha(0);
        soft.setColorAt(0, colour_);
        soft.setColorAt(0.78, colour_);
        soft.setColorAt(1, edge);
        g.setPen(Qt::NoPen);
        g.setBrush(soft);
        g.drawEllipse(QRectF(0, 0, side, side));
    }
    const qreal glowSide = side * glowScale(value_) / kMaxGlowScale;
    // Unfiltered scaling: the soft circle has no hard edges to alias, and filtering would double
    // the frame's cost.
    p.setOpacity(glowOpacity(value_));
    p.drawPixmap(QRectF(centre.x() - glowSide / 2, centre.y() - glowSide / 2, glowSide, glowSide), glow_,
                 QRectF(glow_.rect()));
    p.setOpacity(1);

    qreal diameter = 0;
    const QPixmap& core = core_(dpr, &diameter);
    // Whole-pixel placement keeps the label sharp (no resampling).
    p.drawPixmap(QPointF(qRound(centre.x() - diameter / 2), qRound(centre.y() - diameter / 2)), core);
}
