#pragma once

#include <QWidget>
#include <functional>

// The row that stands for the account while no user name and password are configured: a
// warning icon, "请配置用户名和密码" and a chevron; a tap runs onTap. UI thread only.
class ConfigPrompt : public QWidget {
    Q_OBJECT
public:
    explicit ConfigPrompt(std::function<void()> onTap, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onTap_;
    bool pressed_ = false;
};
