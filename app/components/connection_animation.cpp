/*
 * Turns three input flags into a label, a mark, a scale and a glow colour, and drives their motion
 * with one timer and two animations. applyState() is the single place where new flags take effect:
 * it updates the core, starts or stops the ring and aims the scale animation. The core is no
 * widget of its own; the glow layer gets its pixmap through a callback to corePixmap(). Show, hide
 * and window state events all lead to followVisibility(), which halts the glow timer and the ring
 * while the button cannot be seen.
 */
#include "app/components/connection_animation.h"

#include <QMouseEvent>
#include <QTimer>
#include <QVariantAnimation>

#include "app/components/glow_layer.h"

namespace {
// The core's diameter at base scale 1, relative to the square.
constexpr qreal kCoreRatio = 0.62;
}  // namespace

// The scale starts at its target, so a new button does not animate into its first state.
// targetScale() reads the flags, which must therefore be declared before scale_ in the class.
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
    connect(glowController_, &QTimer::timeout, this, &ConnectionAnimation::drawGlowFrame);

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
        // The angle only changes what the core will draw; the layer's update is what makes it
        // visible.
        core_.setRingAngle(v.toReal());
        glow_->update();
    });

    applyState();
    glow_->setGlow(glowColor(), 0);
    // The clock runs on while no frame is drawn, so a shown button resumes in phase.
    glowClock_.start();
}

// The timer and animations are child objects deleted by the base destructor, after core_ and the
// other members are gone, so they are stopped while the members their slots use still exist.
ConnectionAnimation::~ConnectionAnimation() {
    glowController_->stop();
    ring_->stop();
    scaleAnimation_->stop();
}

void ConnectionAnimation::setState(bool isConnected, bool isLoading, bool isDisconnecting) {
    // Without this check, repeating the same state would restart a running scale animation and
    // stretch it by another full duration.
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

// Connected is tested first, so a button that is connected and loading keeps 1.1; 1.05 applies
// only to loading without a connection.
qreal ConnectionAnimation::targetScale() const {
    return isConnected_ ? 1.1 : (isLoading_ ? 1.05 : 0.9);
}

QColor ConnectionAnimation::glowColor() const {
    // Loading while still connected keeps the normal glow colour.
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
        // A ring that is already running or paused is not restarted, so a change between two
        // loading states does not throw its angle back to 0.
        if (ring_->state() == QAbstractAnimation::Stopped) ring_->start();
        // Started and then paused, not left stopped, because followVisibility() resumes only a
        // paused ring.
        if (!canBeSeen()) ring_->pause();
    } else {
        ring_->stop();
    }
    const qreal target = targetScale();
    // Stopping leaves scale_ at its last value, from which the next run starts: a move from 0.9 to
    // 1.05 interrupted at 1.0 continues from 1.0 to 1.1.
    scaleAnimation_->stop();
    if (!qFuzzyCompare(scale_, target)) {
        // Linear, from wherever the core is now.
        scaleAnimation_->setStartValue(scale_);
        scaleAnimation_->setEndValue(target);
        scaleAnimation_->start();
    }
    // Passing the current value back changes the colour without making the pulse jump.
    glow_->setGlow(glowColor(), glow_->glowValue());
}

bool ConnectionAnimation::isAnimating() const {
    return glowController_->isActive();
}

bool ConnectionAnimation::canBeSeen() const {
    return isVisible() && !(window()->windowState() & Qt::WindowMinimized);
}

void ConnectionAnimation::followVisibility() {
    if (canBeSeen()) {
        // Several events can report the same visible state; an active timer means the frames are
        // already running.
        if (glowController_->isActive()) return;
        // Draws the current phase at once, as the timer's first tick comes only after a whole
        // interval.
        drawGlowFrame();
        glowController_->start();
        if (ring_->state() == QAbstractAnimation::Paused) ring_->resume();
    } else {
        glowController_->stop();
        if (ring_->state() == QAbstractAnimation::Running) ring_->pause();
    }
}

void ConnectionAnimation::drawGlowFrame() {
    const qint64 period = kGlowPeriod.count();
    // At 5300 ms the remainder is 1300, which gives 0.65. The cast applies before the division; in
    // integers the result would be 0 throughout.
    glow_->setGlow(glowColor(), qreal(glowClock_.elapsed() % period) / period);
}

void ConnectionAnimation::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A minimised window stays visible to Qt: its state changes are watched instead.
    if (watchedWindow_ != window()) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = window();
        if (watchedWindow_ != this) watchedWindow_->installEventFilter(this);
    }
    followVisibility();
}

void ConnectionAnimation::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    followVisibility();
}

bool ConnectionAnimation::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_ && event->type() == QEvent::WindowStateChange) followVisibility();
    return QWidget::eventFilter(watched, event);
}

void ConnectionAnimation::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) followVisibility();  // the button is a window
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
    // Other buttons get the default handling, which ignores the press and lets it reach the
    // parent.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = true;
    event->accept();
}

void ConnectionAnimation::mouseReleaseEvent(QMouseEvent* event) {
    // Both press and release must be inside the square, which is tested whole, corners outside the
    // round core included.
    const bool tapped =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (tapped && onTap_) onTap_();
}
