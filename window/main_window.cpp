#include "window/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "host/platform/native_window.h"
#include "host/platform/system_theme.h"

MainWindow::MainWindow() {
    setObjectName(QStringLiteral("mainWindow"));
    // A title and a close button; no minimise or maximise box, no sizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(appIcon());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

QIcon MainWindow::appIcon() {
    // Drawn once from the SVG and reduced for the smaller sizes, rather than through Qt's SVG
    // icon engine, whose plugin lookup and rendering at each size the window's creation would
    // otherwise wait for.
    constexpr int kLargest = 64;
    QImage image(kLargest, kLargest, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer(QStringLiteral(":/icons/app/norvi.svg")).render(&painter);
    }
    QIcon icon;
    for (const int side : {kLargest, 32, 16}) {
        icon.addPixmap(QPixmap::fromImage(
            side == kLargest ? image
                             : image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    }
    return icon;
}

MainWindow::~MainWindow() {
    if (tray_) tray_->hide();
}

bool MainWindow::createWindowAndTray(const QString& title, QPoint origin, QSize size) {
    setWindowTitle(title);
    setFixedSize(size);  // logical pixels: Qt scales for the screen's DPI
    move(origin);
    create();
    if (windowHandle() == nullptr || winId() == 0) return false;
    applySystemTheme();

    // Only an icon the tray took makes the window hideable.
    if (!trayAdded_ && QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(windowIcon(), this);
        tray_->setObjectName(QStringLiteral("trayIcon"));
        tray_->setToolTip(title.left(127));
        trayMenu_ = new QMenu(this);
        trayMenu_->setObjectName(QStringLiteral("trayMenu"));
        trayMenu_->addAction(QStringLiteral("退出"), this, &MainWindow::exitFromTray);
        tray_->setContextMenu(trayMenu_);
        connect(tray_, &QSystemTrayIcon::activated, this, &MainWindow::onTrayActivated);
        tray_->show();
        trayAdded_ = tray_->isVisible();
    }
    return true;
}

void MainWindow::setContent(QWidget* content) {
    delete takeContent();
    content_ = content;
    layout()->addWidget(content);
    // Watched only until the window's first frame; later content has nothing to report.
    if (firstFrameSeen_) return;
    content->installEventFilter(this);
    if (isVisible()) return;
    // Shown fully transparent: the content draws its first frame on the window itself, which
    // becomes visible once that frame is out (showFirstFrame), so it never shows half-built and
    // the frame is drawn once. Where the platform has no window opacity (X11 without a
    // compositor, Wayland) the window appears as Qt draws that whole frame into it.
    setWindowOpacity(0.0);
    showNormal();
}

QWidget* MainWindow::takeContent() {
    QWidget* content = content_;
    if (content) {
        content->removeEventFilter(this);
        layout()->removeWidget(content);
        content->setParent(nullptr);
    }
    content_ = nullptr;
    return content;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::Paint && !firstFrameSeen_) {
        firstFrameSeen_ = true;
        content_->removeEventFilter(this);
        QTimer::singleShot(0, this, &MainWindow::showFirstFrame);
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::showFirstFrame() {
    setWindowOpacity(1.0);
    emit shownFirstTime();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The window itself is never destroyed by a close: it hides when the tray can bring it back.
    // Without a tray (a desktop with no tray host) nothing could, and the tray's "退出" is not
    // there either: the close quits as that entry does.
    event->ignore();
    if (!trayAdded_) {
        if (quitOnExit_) QCoreApplication::exit(0);
        return;
    }
    hide();
    hiddenToTray_ = true;
}

void MainWindow::onTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
    if (!hiddenToTray_) return;
    hiddenToTray_ = false;
    showNormal();
    raise();
    activateWindow();
    norvi::platform::BringWindowForward(winId());
}

void MainWindow::bringForward() {
    // A window in the tray stays there; one not shown yet appears on its own.
    if (hiddenToTray_ || !isVisible() || !firstFrameSeen_) return;
    if (isMinimized()) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
    QApplication::alert(this);
    norvi::platform::BringWindowForward(winId());
}

void MainWindow::exitFromTray() {
    if (tray_) tray_->hide();
    trayAdded_ = false;
    if (quitOnExit_)
        QCoreApplication::exit(0);  // quit() would first ask the window to close, which it refuses
}

void MainWindow::applySystemTheme() {
    const auto theme = norvi::platform::QuerySystemTheme();
    if (theme == norvi::platform::SystemTheme::kUnknown) return;
    norvi::platform::SetDarkTitleBar(winId(), theme == norvi::platform::SystemTheme::kDark);
}

bool MainWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    if (eventType == "windows_generic_MSG" && norvi::platform::IsSystemThemeChangeMessage(message)) {
        applySystemTheme();
    }
    return QWidget::nativeEvent(eventType, message, result);
}
