#pragma once

#include <QWidget>
#include <functional>

class ProgressRing;

// The account's small framed refresh button: a refresh icon, or a spinning ring while a refresh
// runs, when it ignores taps. UI thread only.
class RefreshButton : public QWidget {
    Q_OBJECT
public:
    explicit RefreshButton(std::function<void()> onTap, QWidget* parent = nullptr);
    void setLoading(bool loading);
    bool isLoading() const { return loading_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onTap_;
    ProgressRing* ring_;
    bool loading_ = false;
    bool pressed_ = false;
};
