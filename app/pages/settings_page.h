#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

class AccountSetup;
class AppConfigService;
class ImportField;
class PasswordField;
class ProgressOverlay;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class ToggleSwitch;

// The account screen: user name and password, the IPv6 switch, the one-line account import
// and the version line. Save and import run the shared account flows (AccountSetup); on
// success the page closes itself half a second later with the result true. Five clicks on the
// version line open the log viewer on top. UI thread only.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    SettingsPage(AccountSetup& account, AppConfigService& config, QWidget* parent = nullptr);

    // Opens the page on the page stack that holds `from` and completes when it has closed;
    // false, at once, when `from` is on no stack.
    static QCoro::Task<bool> openAbove(QWidget* from, AccountSetup& account, AppConfigService& config);

    // "版本号: " + version + "+" + build, or "版本号: 未知版本" when the version is empty.
    static QString versionLine(const QString& productVersion);

    bool isLoading() const { return loading_; }
    int versionTapCount() const { return versionTaps_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildForm();
    QCoro::Task<void> loadSettings();
    void loadVersion();
    void setLoading(bool loading);
    void setFieldError(QLabel* label, const QString& text);
    QCoro::Task<void> save();
    QCoro::Task<void> importAccount();
    void versionTapped();
    void closeAfterSuccess();

    AccountSetup& account_;
    AppConfigService& config_;
    bool loading_ = true;
    int versionTaps_ = 0;
    QStackedWidget* body_;
    QPushButton* saveButton_;
    QLineEdit* username_;
    QLabel* usernameError_;
    PasswordField* password_;
    QLabel* passwordError_;
    ToggleSwitch* ipv6_;
    ImportField* import_;
    QPushButton* importButton_;
    QLabel* version_;
    ProgressOverlay* progress_;
};
