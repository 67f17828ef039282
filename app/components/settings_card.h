#pragma once

#include <QFrame>

class QVBoxLayout;

// A titled card that groups a few settings.
class SettingsCard : public QFrame {
    Q_OBJECT
public:
    SettingsCard(const QString& title, QWidget* parent = nullptr);

    // Where the card's content goes, under the title.
    QVBoxLayout* body() const { return body_; }

private:
    QVBoxLayout* body_;
};
