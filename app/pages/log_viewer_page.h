#pragma once

#include <QWidget>

// Placeholder until the page is built: a plain widget with the page's title.
class LogViewerPage : public QWidget {
    Q_OBJECT
public:
    explicit LogViewerPage(QWidget* parent = nullptr);
};
