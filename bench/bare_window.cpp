// The yardstick for the client's start-up: a bare Qt Widgets window of the client's size, shown
// at once, quitting NORVI_QUIT_AFTER_FIRST_FRAME_MS after its first paint as the client does.
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace {
class BareWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Qt::white);
        if (painted_) return;
        painted_ = true;
        bool ok = false;
        const int ms = qEnvironmentVariableIntValue("NORVI_QUIT_AFTER_FIRST_FRAME_MS", &ok);
        if (ok && ms >= 0) QTimer::singleShot(ms, qApp, [] { QCoreApplication::exit(0); });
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
