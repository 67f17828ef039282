#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// A small spinning progress ring. It turns only while shown, so a hidden ring costs nothing.
// UI thread only.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(int side, const QColor& colour, QWidget* parent = nullptr);
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor colour_;
    qreal angle_ = 0;
    QVariantAnimation* turn_;
};
