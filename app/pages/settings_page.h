#pragma once

#include <QWidget>

// Placeholder until the page is built: a plain widget with the page's title.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(QWidget* parent = nullptr);
};
