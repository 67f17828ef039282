#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>
#include <functional>

// The connection button's repaint layer: an opaque square that draws, each frame, what lies
// behind it (captured once per geometry), the pulsing glow and the core's cached pixmap. Being
// opaque, a glow frame repaints this square only, never the page behind it. UI thread only.
class GlowLayer : public QWidget {
    Q_OBJECT
public:
    // `core` returns the core's pixmap and its logical diameter for this frame.
    using CoreSource = std::function<const QPixmap&(qreal devicePixelRatio, qreal* diameter)>;

    GlowLayer(CoreSource core, QWidget* parent);

    void setGlow(const QColor& colour, qreal value);
    QColor glowColour() const { return colour_; }
    qreal glowValue() const { return value_; }

    // Frames painted so far and the pixels their paint events covered (for the benchmark).
    int paintCount() const { return paintCount_; }
    qint64 paintedPixels() const { return paintedPixels_; }

    static qreal glowOpacity(qreal v);
    static qreal glowScale(qreal v);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void captureBackdrop();

    CoreSource core_;
    QColor colour_;
    qreal value_ = 0;
    QPixmap backdrop_;
    QPixmap glow_;
    QRect backdropKey_;
    QSize backdropWindowSize_;
    int paintCount_ = 0;
    qint64 paintedPixels_ = 0;
};
