#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// An endlessly spinning ring that says "busy". It turns only while shown. UI thread.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(int diameter = 36, QColor color = QColor(0x2E, 0x7D, 0x32),
                          QWidget* parent = nullptr);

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
    int angle_ = 0;
    QTimer timer_;
};
