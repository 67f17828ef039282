#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

// A small square button that shows one vector icon, fills its background with the hover colour
// while the pointer is over it, shows the hand cursor there and runs its tap callback on a click.
// The base of SettingsIcon and SiteSelectIcon. UI thread only.
class HoverIconButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 40;

    bool isHovered() const { return isHovered_; }
    QString iconName() const { return iconName_; }
    QColor iconColor() const { return iconColor_; }
    QColor hoverColor() const { return hoverColor_; }
    void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }

    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    HoverIconButton(const QString& iconName, std::function<void()> onTap, const QColor& iconColor,
                    const QColor& hoverColor, QWidget* parent);

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString iconName_;
    std::function<void()> onTap_;
    QColor iconColor_;
    QColor hoverColor_;
    bool isHovered_ = false;
    bool pressed_ = false;
};
