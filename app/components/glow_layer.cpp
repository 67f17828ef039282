#include "app/components/glow_layer.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// The glow circle fills the square at its largest (scale 1.2).
constexpr qreal kMaxGlowScale = 1.2;
// The circle is solid to this share of its radius, then fades out to its edge.
constexpr qreal kSolidPart = 0.78;
// Distances from the centre are kept in quarters of a device pixel: finer than the eye can
// tell on a fading edge, and small enough for 16 bits.
constexpr int kStepsPerPixel = 4;

// out = (behind * (256 - a) + colour * a) / 256 for each channel, a = alpha[distance] (0 to 256).
// No sum leaves 16 bits: each is at most 255 * 256.
inline QRgb blendPixel(QRgb behind, quint32 a, QRgb colour) {
    const quint32 keep = 256 - a;
    return 0xff000000u | ((((behind & 0xff00ff) * keep + (colour & 0xff00ff) * a) >> 8) & 0xff00ff) |
           ((((behind & 0x00ff00) * keep + (colour & 0x00ff00) * a) >> 8) & 0x00ff00);
}

void blendSpan(const QRgb* behind, QRgb* out, const quint16* distance, int length, const quint16* alpha,
               QRgb colour) {
    int i = 0;
#if defined(__SSE2__)
    // Four pixels at a time, each channel widened to 16 bits; the same sums as blendPixel.
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(256);
    const __m128i glow = _mm_unpacklo_epi8(_mm_set1_epi32(int(colour | 0xff000000u)), zero);
    for (; i + 4 <= length; i += 4) {
        const __m128i a =
            _mm_setr_epi16(qint16(alpha[distance[i]]), qint16(alpha[distance[i + 1]]),
                           qint16(alpha[distance[i + 2]]), qint16(alpha[distance[i + 3]]), 0, 0, 0, 0);
        const __m128i pairs = _mm_unpacklo_epi16(a, a);
        const __m128i aLow = _mm_unpacklo_epi32(pairs, pairs);   // pixels 0 and 1, per channel
        const __m128i aHigh = _mm_unpackhi_epi32(pairs, pairs);  // pixels 2 and 3
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(behind + i));
        __m128i low = _mm_unpacklo_epi8(px, zero);
        __m128i high = _mm_unpackhi_epi8(px, zero);
        low = _mm_srli_epi16(
            _mm_add_epi16(_mm_mullo_epi16(low, _mm_sub_epi16(full, aLow)), _mm_mullo_epi16(glow, aLow)), 8);
        high = _mm_srli_epi16(
            _mm_add_epi16(_mm_mullo_epi16(high, _mm_sub_epi16(full, aHigh)), _mm_mullo_epi16(glow, aHigh)),
            8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i < length; ++i) out[i] = blendPixel(behind[i], alpha[distance[i]], colour);
}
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
qreal GlowLayer::glowSoftness(qreal u) {
    if (u <= kSolidPart) return 1.0;
    return qBound(0.0, (1.0 - u) / (1.0 - kSolidPart), 1.0);
}

void GlowLayer::setGlow(const QColor& colour, qreal value) {
    colour_ = colour;
    value_ = value;
    update();
}

bool GlowLayer::backdropIsStale() const {
    return backdrop_.isNull() || backdropKey_ != QRect(mapTo(window(), QPoint()), size()) ||
           backdropWindowSize_ != window()->size() ||
           !qFuzzyCompare(backdrop_.devicePixelRatio(), devicePixelRatioF());
}

void GlowLayer::captureBackdrop() {
    const qreal dpr = devicePixelRatioF();
    backdrop_ = QImage(size() * dpr, QImage::Format_RGB32);
    backdrop_.setDevicePixelRatio(dpr);
    backdrop_.fill(palette().color(QPalette::Window));
    {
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
    }
    backdropKey_ = QRect(mapTo(window(), QPoint()), size());
    backdropWindowSize_ = window()->size();

    // Each pixel's distance from the centre of the square, for those the circle can reach.
    const int w = backdrop_.width();
    const int h = backdrop_.height();
    circleRadius_ = qMin(width(), height()) * dpr / 2.0;
    const qreal cx = w / 2.0;
    const qreal cy = h / 2.0;
    spans_.assign(h, Span{0, 0, 0});
    distances_.clear();
    for (int y = 0; y < h; ++y) {
        const qreal dy = y + 0.5 - cy;
        const qreal reach = circleRadius_ * circleRadius_ - dy * dy;
        if (reach <= 0) continue;
        const qreal half = std::sqrt(reach);
        const int first = qMax(0, qFloor(cx - half));
        const int end = qMin(w, qCeil(cx + half));
        spans_[y] = Span{first, end - first, int(distances_.size())};
        for (int x = first; x < end; ++x)
            distances_.push_back(quint16(std::hypot(x + 0.5 - cx, dy) * kStepsPerPixel));
    }
    alphas_.resize(size_t((circleRadius_ + 2) * kStepsPerPixel));
    frame_ = backdrop_.copy();
    frameValue_ = -1;
    frameRadius_ = 0;
}

void GlowLayer::renderFrame(qreal hidden) {
    frameColour_ = colour_;
    frameValue_ = value_;
    frameHidden_ = hidden;
    const qreal radius = circleRadius_ * glowScale(value_) / kMaxGlowScale;
    const qreal opacity = glowOpacity(value_);
    for (size_t i = 0; i < alphas_.size(); ++i)
        alphas_[i] =
            quint16(qRound(256 * opacity * glowSoftness((qreal(i) + 0.5) / kStepsPerPixel / radius)));

    // Only pixels the circle reaches now or reached in the last frame change. Those well inside
    // the hidden disc are left as they are: the core covers them (its edge is antialiased and its
    // place rounded to whole logical pixels).
    const qreal reach = qMin(circleRadius_, qMax(radius, frameRadius_) + 1);
    frameRadius_ = radius;
    const QRgb colour = colour_.rgb();
    const qreal skip = qMax<qreal>(0, hidden - 1 - devicePixelRatioF());
    const qreal cx = frame_.width() / 2.0;
    const qreal cy = frame_.height() / 2.0;
    for (int y = 0; y < int(spans_.size()); ++y) {
        const Span& span = spans_[y];
        const qreal dy = y + 0.5 - cy;
        const qreal outer = reach * reach - dy * dy;
        if (outer <= 0) continue;
        const qreal outerHalf = std::sqrt(outer);
        const int first = qMax(span.x, qFloor(cx - outerHalf));
        const int end = qMin(span.x + span.length, qCeil(cx + outerHalf));
        const qreal inner = skip * skip - dy * dy;
        int skipFrom = end;
        int skipTo = end;
        if (inner > 0) {
            const qreal half = std::sqrt(inner);
            skipFrom = qBound(first, qCeil(cx - half), end);
            skipTo = qBound(skipFrom, qFloor(cx + half), end);
        }
        const auto* behind = reinterpret_cast<const QRgb*>(backdrop_.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(frame_.scanLine(y));
        const quint16* distance = distances_.data() + span.offset;  // from the span's first pixel
        blendSpan(behind + first, out + first, distance + (first - span.x), skipFrom - first, alphas_.data(),
                  colour);
        blendSpan(behind + skipTo, out + skipTo, distance + (skipTo - span.x), end - skipTo, alphas_.data(),
                  colour);
    }
}

void GlowLayer::paintEvent(QPaintEvent* event) {
    ++paintCount_;
    for (const QRect& r : event->region()) paintedPixels_ += qint64(r.width()) * r.height();

    const qreal dpr = devicePixelRatioF();
    qreal diameter = 0;
    const QPixmap& core = core_(dpr, &diameter);
    if (backdropIsStale()) captureBackdrop();
    const qreal hidden = diameter * dpr / 2;
    if (frameValue_ != value_ || frameColour_ != colour_ || frameHidden_ > hidden) renderFrame(hidden);

    QPainter p(this);
    p.drawImage(QPointF(0, 0), frame_);
    // Whole-pixel placement keeps the label sharp (no resampling).
    const QPointF centre(width() / 2.0, height() / 2.0);
    p.drawPixmap(QPointF(qRound(centre.x() - diameter / 2), qRound(centre.y() - diameter / 2)), core);
}
