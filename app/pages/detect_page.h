#pragma once

#include <QWidget>

// Placeholder until the page is built: a plain widget with the page's title.
class DetectPage : public QWidget {
    Q_OBJECT
public:
    explicit DetectPage(QWidget* parent = nullptr);
    // True exactly while the detect tab is the selected one.
    void setIsVisible(bool visible) { isVisible_ = visible; }
    bool isVisibleTab() const { return isVisible_; }  // QWidget::isVisible is the widget's own

private:
    bool isVisible_ = false;
};
