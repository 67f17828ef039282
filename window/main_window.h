#pragma once

#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

class QMenu;

// The program's one top-level window, of fixed size with a close button only, and its tray
// icon. It stays invisible (shown, but fully transparent where the platform has window opacity)
// until the content it is given has drawn its first frame on it. Closing it
// hides it to the tray when the tray took the icon (otherwise a close does nothing); a click or
// double click on the icon shows a window that a close hid, in front. The icon's menu has one
// entry, "退出", which removes the icon and (with quit-on-exit) ends the event loop.
// Owns its content until takeContent(). UI thread only.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Norvi电商助手";
    static constexpr QPoint kOrigin{10, 10};
    static constexpr QSize kSize{420, 768};

    MainWindow();
    ~MainWindow() override;

    // The window's and the tray's icon, from the application's vector icon at the sizes
    // desktops ask for.
    static QIcon appIcon();

    // Creates the native window (still hidden) at `origin` with the fixed `size` in logical
    // pixels, applies the system theme and adds the tray icon. False when the native window
    // cannot be created.
    bool createWindowAndTray(const QString& title, QPoint origin, QSize size);
    void setQuitOnExit(bool quit) { quitOnExit_ = quit; }

    // Puts `content` in the client area; the window becomes visible after its first frame.
    void setContent(QWidget* content);
    QWidget* takeContent();
    QWidget* content() const { return content_; }

    bool trayAdded() const { return trayAdded_; }
    bool hiddenToTray() const { return hiddenToTray_; }
    QSystemTrayIcon* trayIcon() const { return tray_; }

    // Another instance asked for this window: forward and restored, unless it sits in the tray.
    void bringForward();
    // The tray icon was clicked (also what a double click amounts to).
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);
    // The tray menu's "退出".
    void exitFromTray();
    // Follows the user's light/dark app setting where the title bar has one (Windows).
    void applySystemTheme();

signals:
    // The window has become visible for the first time, with its content's first frame.
    void shownFirstTime();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void showFirstFrame();

    QPointer<QWidget> content_;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    bool quitOnExit_ = false;
    bool trayAdded_ = false;
    bool hiddenToTray_ = false;
    bool firstFrameSeen_ = false;
};
