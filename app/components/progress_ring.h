#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// A ring's arc and pace; the default is the small ring over a faint track.
struct ProgressRingLook {
    int arcDegrees = 100;
    bool track = true;
    int stepDegrees = 12;
    int intervalMs = 33;
};

// An endlessly spinning ring that says "busy". It turns only while shown. UI thread.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    using Look = ProgressRingLook;
    // The full-page indicator: a long arc without track in the palette's highlight colour.
    static ProgressRing* busyIndicator(QWidget* parent);

    explicit ProgressRing(int diameter = 36, QColor color = QColor(0x2E, 0x7D, 0x32),
                          QWidget* parent = nullptr, Look look = {});

    QSize sizeHint() const override { return {diameter_, diameter_}; }
    // Degrees turned so far; changes while the ring spins.
    int angle() const { return angle_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter_;
    QColor color_;
    Look look_;
    int angle_ = 0;
    QTimer timer_;
};
