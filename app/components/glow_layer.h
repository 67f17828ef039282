#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <vector>

// The connection button's repaint layer: an opaque square that draws, each frame, what lies
// behind it (captured once per geometry), the pulsing glow and the core's cached pixmap. Being
// opaque, a glow frame repaints this square only, never the page behind it. The glow is a soft
// circle, so a frame is a function of each pixel's distance from the centre: the distances are
// worked out once per geometry, and a frame only looks up and blends one colour per distance.
// UI thread only.
class GlowLayer : public QWidget {
    Q_OBJECT
public:
    // `core` returns the core's pixmap and its logical diameter for this frame; the core is an
    // opaque disc of that diameter, so the glow under it is never drawn.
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
    // The glow's own strength at `u`, a distance from the centre as a share of the circle's
    // radius: solid in the middle, fading out to nothing at the edge.
    static qreal glowSoftness(qreal u);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // One row of the circle at its largest: its first pixel, its length and where its pixels'
    // distances start in distances_.
    struct Span {
        int x;
        int length;
        int offset;
    };
    bool backdropIsStale() const;
    void captureBackdrop();
    // Draws the glow into frame_ outside a disc of radius `hidden` (device pixels).
    void renderFrame(qreal hidden);

    CoreSource core_;
    QColor colour_;
    qreal value_ = 0;
    QImage backdrop_;  // device pixels, opaque
    QImage frame_;     // the backdrop with the glow of frameColour_ at frameValue_
    QColor frameColour_;
    qreal frameValue_ = -1;
    qreal frameHidden_ = 0;
    qreal frameRadius_ = 0;           // the glow circle's radius in frame_, in device pixels
    qreal circleRadius_ = 0;          // the circle at its largest, in device pixels
    std::vector<Span> spans_;         // per row of the square
    std::vector<quint16> distances_;  // per pixel inside the circle, in steps of a pixel
    std::vector<quint16> alphas_;     // per distance step, the glow's alpha in 256ths
    QRect backdropKey_;
    QSize backdropWindowSize_;
    int paintCount_ = 0;
    qint64 paintedPixels_ = 0;
};
