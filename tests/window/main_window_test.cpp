// The main window on the offscreen platform (which has no tray): fixed size and decorations,
// invisible until its content has drawn a frame, a close that has no tray to hide into.
#include "window/main_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/support/screenshot.h"

namespace {

TEST(MainWindow, FixedSizeTitleAndCloseButtonOnly) {
    MainWindow window;
    ASSERT_TRUE(window.createWindowAndTray(QString::fromUtf8(MainWindow::kTitle), MainWindow::kOrigin,
                                           MainWindow::kSize));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Norvi电商助手"));
    EXPECT_EQ(window.minimumSize(), QSize(420, 768));
    EXPECT_EQ(window.maximumSize(), QSize(420, 768));
    EXPECT_EQ(window.pos(), QPoint(10, 10));
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    window.resize(700, 900);
    EXPECT_EQ(window.size(), QSize(420, 768));
}

TEST(MainWindow, InvisibleUntilTheContentsFirstFrame) {
    MainWindow window;
    ASSERT_TRUE(window.createWindowAndTray(QStringLiteral("t"), MainWindow::kOrigin, MainWindow::kSize));
    QSignalSpy shown(&window, &MainWindow::shownFirstTime);
    QTest::qWait(50);
    EXPECT_FALSE(window.isVisible()) << "visible without content";

    // The opacity the window had while its content drew, frame by frame.
    QList<qreal> opacityAtPaint;
    auto* content = new QLabel(QStringLiteral("content"));
    struct PaintProbe : QObject {
        MainWindow* window;
        QList<qreal>* seen;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) *seen << window->windowOpacity();
            return false;
        }
    } probe;
    probe.window = &window;
    probe.seen = &opacityAtPaint;
    content->installEventFilter(&probe);
    window.setContent(content);
    EXPECT_EQ(window.windowOpacity(), 0.0) << "placed, but not to be seen before its first frame";
    ASSERT_TRUE(shown.wait(5000));
    ASSERT_FALSE(opacityAtPaint.isEmpty());
    EXPECT_EQ(opacityAtPaint.first(), 0.0) << "the first frame is drawn while the window is invisible";
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowOpacity(), 1.0);

    // Later frames and content change nothing about it.
    content->update();
    QTest::qWait(50);
    window.setContent(new QLabel(QStringLiteral("other")));
    QTest::qWait(50);
    EXPECT_EQ(window.windowOpacity(), 1.0);
    EXPECT_EQ(shown.count(), 1);
}

TEST(MainWindow, WithoutATrayACloseEndsTheProgramThatQuitsOnExit) {
    for (const bool quitOnExit : {false, true}) {
        MainWindow window;
        ASSERT_TRUE(window.createWindowAndTray(QStringLiteral("t"), MainWindow::kOrigin, MainWindow::kSize));
        ASSERT_FALSE(window.trayAdded()) << "the offscreen platform has no tray";
        window.setQuitOnExit(quitOnExit);
        window.setContent(new QLabel(QStringLiteral("content")));
        QSignalSpy shown(&window, &MainWindow::shownFirstTime);
        ASSERT_TRUE(shown.wait(5000));
        // The close comes from the running event loop, as the window manager's would; a loop that
        // is still running a second later is ended with another code.
        QTimer::singleShot(0, &window, [&window] { EXPECT_FALSE(window.close()); });
        QTimer stillRunning;
        stillRunning.setSingleShot(true);
        QObject::connect(&stillRunning, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        stillRunning.start(1000);
        EXPECT_EQ(QCoreApplication::exec(), quitOnExit ? 0 : 7) << "quit on exit: " << quitOnExit;
        // The window is not destroyed by the close: the program's teardown does that.
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(window.hiddenToTray());
        window.onTrayActivated(QSystemTrayIcon::Trigger);
        EXPECT_TRUE(window.isVisible());
    }
}

TEST(MainWindow, TakeContentHandsItBack) {
    MainWindow window;
    auto* content = new QLabel(QStringLiteral("content"));
    window.setContent(content);
    EXPECT_EQ(window.takeContent(), content);
    EXPECT_EQ(content->parent(), nullptr);
    EXPECT_EQ(window.content(), nullptr);
    delete content;
}

// The icon is drawn from the bundled vector file; a missing or broken file would leave blank
// pixmaps, which the desktop would show as an empty square.
TEST(MainWindow, AppIconIsDrawnAtEachDesktopSize) {
    const QIcon icon = MainWindow::appIcon();
    QLabel sheet;
    QPixmap sizes(16 + 32 + 64 + 40, 64 + 20);
    sizes.fill(Qt::white);
    {
        QPainter painter(&sizes);
        painter.drawPixmap(10, 10, icon.pixmap(16, 16));
        painter.drawPixmap(36, 10, icon.pixmap(32, 32));
        painter.drawPixmap(78, 10, icon.pixmap(64, 64));
    }
    sheet.setPixmap(sizes);
    sheet.resize(sizes.size());
    saveScreenshot(&sheet, QStringLiteral("window_app_icon_sizes"));
    for (const int side : {16, 32, 64}) {
        SCOPED_TRACE(side);
        ASSERT_TRUE(icon.availableSizes().contains(QSize(side, side)));
        const QImage image = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(side, side));
        int opaque = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) opaque += qAlpha(image.pixel(x, y)) == 255;
        }
        EXPECT_GT(opaque, side * side / 4) << "mostly transparent: the vector icon did not draw";
    }
}

}  // namespace
