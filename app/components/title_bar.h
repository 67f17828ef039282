#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

// A page's title bar: a back button that closes the page (as the system back action does,
// without a result), the title, and the page's actions on the right.
class TitleBar : public QWidget {
    Q_OBJECT
public:
    TitleBar(const QString& title, QWidget* page);

    // Puts `action` at the right end, after the actions added before.
    void addAction(QWidget* action);

private:
    QHBoxLayout* actions_;
};
