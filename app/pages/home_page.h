#pragma once

#include <QWidget>

// Placeholder until the page is built: a plain widget with the page's title.
class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(QWidget* parent = nullptr);
};
