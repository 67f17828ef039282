#pragma once

#include <QWidget>

class ConnectionAnimation;
class ProgressRing;
class QPushButton;

// The card the detect page shows while the tunnel is down: the idle connection button (no tap
// action), the explanation and the "连接网络代理" button, which shows a ring and is disabled
// while a connect started here runs. UI thread.
class DetectConnectCard : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kAnimationSize = 190;

    explicit DetectConnectCard(QWidget* parent = nullptr);

    void setConnecting(bool connecting);
    bool isConnecting() const { return connecting_; }

signals:
    void connectClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool connecting_ = false;
    QPushButton* button_;
    ProgressRing* ring_;
};
