#include "app/components/connection_animation.h"

#include <QMouseEvent>
#include <QTimer>
#include <QVariantAnimation>

#include "app/components/glow_layer.h"

namespace {
// The core's diameter at base scale 1, relative to the square.
constexpr qreal kCoreRatio = 0.62;
}  // namespace

ConnectionAnimation::ConnectionAnimation(bool isConnected, bool isLoading, bool isDisconnecting, qreal size,
                                         std::function<void()> onTap, QWidget* parent)
    : QWidget(parent),
      isConnected_(isConnected),
      isLoading_(isLoading),
      isDisconnecting_(isDisconnecting),
      size_(size),
      onTap_(std::move(onTap)),
      scale_(targetScale()),
      glow_(new GlowLayer(
          [this](qreal dpr, qreal* diameter) -> const QPixmap& { return corePixmap(dpr, diameter); }, this)),
      glowController_(new QTimer(this)),
      scaleAnimation_(new QVariantAnimation(this)),
      ring_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("connectionAnimation"));
    setFixedSize(qRound(size_), qRound(size_));
    if (onTap_) setCursor(Qt::PointingHandCursor);

    // The controller: v runs from 0 to 1 in kGlowPeriod, then jumps back to 0 (never reverses).
    glowController_->setTimerType(Qt::PreciseTimer);
    glowController_->setInterval(kGlowFrameInterval);
    connect(glowController_, &QTimer::timeout, this, [this] {
        if (!isVisible()) return;  // a hidden tab draws nothing
        const qint64 period = kGlowPeriod.count();
        glow_->setGlow(glowColor(), qreal(glowClock_.elapsed() % period) / period);
    });

    scaleAnimation_->setDuration(int(kScaleDuration.count()));
    connect(scaleAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        scale_ = v.toReal();
        glow_->update();
    });

    ring_->setStartValue(0.0);
    ring_->setEndValue(360.0);
    ring_->setDuration(int(kRingTurn.count()));
    ring_->setLoopCount(-1);
    connect(ring_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        core_.setRingAngle(v.toReal());
        glow_->update();
    });

    applyState();
    glow_->setGlow(glowColor(), 0);
    glowClock_.start();
    glowController_->start();
}

ConnectionAnimation::~ConnectionAnimation() {
    glowController_->stop();
    ring_->stop();
    scaleAnimation_->stop();
}

void ConnectionAnimation::setState(bool isConnected, bool isLoading, bool isDisconnecting) {
    if (isConnected == isConnected_ && isLoading == isLoading_ && isDisconnecting == isDisconnecting_) return;
    isConnected_ = isConnected;
    isLoading_ = isLoading;
    isDisconnecting_ = isDisconnecting;
    applyState();
}

void ConnectionAnimation::setSize(qreal size) {
    if (qFuzzyCompare(size, size_)) return;
    size_ = size;
    setFixedSize(qRound(size_), qRound(size_));
}

void ConnectionAnimation::setOnTap(std::function<void()> onTap) {
    onTap_ = std::move(onTap);
    if (onTap_)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

QString ConnectionAnimation::label() const {
    if (isLoading_) return isDisconnecting_ ? QStringLiteral("断开中...") : QStringLiteral("连接中...");
    return isConnected_ ? QStringLiteral("已连接") : QStringLiteral("未连接");
}

ConnectionAnimation::Mark ConnectionAnimation::mark() const {
    if (isLoading_) return Mark::progressRing;
    return isConnected_ ? Mark::checkCircle : Mark::power;
}

qreal ConnectionAnimation::targetScale() const {
    return isConnected_ ? 1.1 : (isLoading_ ? 1.05 : 0.9);
}

QColor ConnectionAnimation::glowColor() const {
    return !isConnected_ && isLoading_ ? kConnectingGlowColor : kGlowColor;
}

qreal ConnectionAnimation::glowValue() const {
    return glow_->glowValue();
}
qreal ConnectionAnimation::glowOpacity(qreal v) {
    return GlowLayer::glowOpacity(v);
}
qreal ConnectionAnimation::glowScale(qreal v) {
    return GlowLayer::glowScale(v);
}

void ConnectionAnimation::applyState() {
    core_.setLook(label(), mark());
    // The label is painted; assistive tools read it from here.
    setAccessibleName(label());
    if (mark() == Mark::progressRing) {
        if (ring_->state() != QAbstractAnimation::Running) ring_->start();
    } else {
        ring_->stop();
    }
    const qreal target = targetScale();
    scaleAnimation_->stop();
    if (!qFuzzyCompare(scale_, target)) {
        // Linear, from wherever the core is now.
        scaleAnimation_->setStartValue(scale_);
        scaleAnimation_->setEndValue(target);
        scaleAnimation_->start();
    }
    glow_->setGlow(glowColor(), glow_->glowValue());
}

const QPixmap& ConnectionAnimation::corePixmap(qreal devicePixelRatio, qreal* diameter) {
    // Whole logical pixels, so the pixmap is placed without resampling.
    *diameter = qMax(1, qRound(qMin(width(), height()) * kCoreRatio * scale_));
    core_.setFont(font());
    return core_.pixmap(*diameter, devicePixelRatio);
}

void ConnectionAnimation::resizeEvent(QResizeEvent* event) {
    glow_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void ConnectionAnimation::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = true;
    event->accept();
}

void ConnectionAnimation::mouseReleaseEvent(QMouseEvent* event) {
    const bool tapped =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (tapped && onTap_) onTap_();
}
