#pragma once

#include <QWidget>

// Placeholder until the page is built: a plain widget with the page's title.
class DetectPage : public QWidget {
    Q_OBJECT
public:
    explicit DetectPage(QWidget* parent = nullptr);
    // True exactly while the detect tab is the selected one.
    void setIsVisible(bool visible) { isVisible_ = visible; }
    bool isVisible() const { return isVisible_; }

private:
    bool isVisible_ = false;
};
