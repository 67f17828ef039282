#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>

#include "app/components/connection_core.h"

class GlowLayer;
class QTimer;
class QVariantAnimation;

// The large round connection button: a pulsing glow behind a green core that shows the label and
// a status mark. The glow's 2-second loop runs from creation to destruction, whatever the state,
// and repaints only the button's own opaque glow layer; the core is redrawn only when what it
// shows changes. While the button cannot be seen (its window hidden or minimised, another tab
// shown) no frame timer runs; shown again, the glow goes on in the phase its clock says. A click
// anywhere in the square runs onTap (none: clicks do nothing). UI thread.
class ConnectionAnimation : public QWidget {
    Q_OBJECT
public:
    using Mark = ConnectionMark;
    static constexpr std::chrono::milliseconds kGlowPeriod{2000};
    static constexpr std::chrono::milliseconds kScaleDuration{400};
    static constexpr std::chrono::milliseconds kRingTurn{1000};
    // The glow's frame interval: about 30 frames a second, smooth for a slow pulse at half
    // the cost of 60.
    static constexpr std::chrono::milliseconds kGlowFrameInterval{33};
    static inline const QColor kConnectingGlowColor{0x98, 0xD9, 0xA5};
    static inline const QColor kGlowColor{0xE8, 0xF5, 0xE9};

    ConnectionAnimation(bool isConnected, bool isLoading, bool isDisconnecting, qreal size,
                        std::function<void()> onTap = {}, QWidget* parent = nullptr);
    ~ConnectionAnimation() override;

    // New inputs; the base scale then moves to its new value over kScaleDuration.
    void setState(bool isConnected, bool isLoading, bool isDisconnecting);
    // Side of the square, in logical pixels.
    void setSize(qreal size);
    void setOnTap(std::function<void()> onTap);

    bool isConnected() const { return isConnected_; }
    bool isLoading() const { return isLoading_; }
    bool isDisconnecting() const { return isDisconnecting_; }
    qreal size() const { return size_; }

    // What the inputs give, as drawn.
    QString label() const;
    Mark mark() const;
    qreal targetScale() const;              // the base scale the core moves to
    qreal scale() const { return scale_; }  // the base scale now
    QColor glowColor() const;
    // The glow controller's value v: 0 to 1 in kGlowPeriod, then back to 0.
    qreal glowValue() const;
    static qreal glowOpacity(qreal v);  // min(max(1 - 0.5v, 0), 1)
    static qreal glowScale(qreal v);    // 1 + 0.2v

    // True while frames are being drawn: the button can be seen.
    bool isAnimating() const;

    // The glow's repaint layer and how often the core has been drawn (tests and benchmarks).
    GlowLayer* glowLayer() const { return glow_; }
    int coreRenderCount() const { return core_.renderCount(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void applyState();
    bool canBeSeen() const;
    // Starts or stops the frame timers as canBeSeen() says.
    void followVisibility();
    void drawGlowFrame();
    const QPixmap& corePixmap(qreal devicePixelRatio, qreal* diameter);

    bool isConnected_;
    bool isLoading_;
    bool isDisconnecting_;
    qreal size_;
    std::function<void()> onTap_;
    bool pressed_ = false;

    qreal scale_;
    ConnectionCore core_;
    GlowLayer* glow_;
    QElapsedTimer glowClock_;
    QTimer* glowController_;
    QVariantAnimation* scaleAnimation_;
    QVariantAnimation* ring_;
    QPointer<QWidget> watchedWindow_;  // for its minimised state
};
