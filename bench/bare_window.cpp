// The yardstick for the client's start-up: a bare Qt Widgets window of the client's size, shown
// at once, quitting NORVI_QUIT_AFTER_FIRST_FRAME_MS after its first paint on screen as the
// client does. It draws one line in the client's fonts (the default family with Noto Sans CJK SC
// for Chinese, regular and bold), as any first frame with text does, so both pay for the same
// font files.
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>

namespace {
class BareWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        QFont font = painter.font();
        font.setFamilies({font.family(), QStringLiteral("Noto Sans CJK SC")});
        painter.setFont(font);
        painter.drawText(QPoint(16, 32), QStringLiteral("Norvi电商助手 未连接"));
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QPoint(16, 64), QStringLiteral("加速 检测"));
        if (painted_) return;
        painted_ = true;
        bool ok = false;
        const int ms = qEnvironmentVariableIntValue("NORVI_QUIT_AFTER_FIRST_FRAME_MS", &ok);
        if (!ok || ms < 0) return;
        // After the frame's flush: the wall clock at which it is out, as the client prints it.
        QTimer::singleShot(0, qApp, [] {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            std::printf(
                "first_frame_ns=%lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            std::fflush(stdout);
        });
        QTimer::singleShot(ms, qApp, [] { QCoreApplication::exit(0); });
    }

private:
    bool painted_ = false;
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    BareWindow window;
    window.setWindowTitle(QStringLiteral("Norvi电商助手"));
    window.setFixedSize(420, 768);
    window.move(10, 10);
    window.show();
    return app.exec();
}
