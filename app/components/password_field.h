#pragma once

#include <QLineEdit>

class QAction;

// A text field for a password: masked until the eye at its end is pressed. The eye shows an
// open eye while the password is visible and a crossed-out eye while it is masked.
class PasswordField : public QLineEdit {
    Q_OBJECT
public:
    explicit PasswordField(QWidget* parent = nullptr);

    bool isPasswordVisible() const { return echoMode() == QLineEdit::Normal; }
    void setPasswordVisible(bool visible);
    QAction* visibilityAction() const { return toggle_; }

private:
    QAction* toggle_;
};
