// The toolkit's own price of an animation: a window of the client's size in which one opaque
// square of the glow's size is filled anew on a precise timer, and nothing else. Its processor
// share is what any frame of the glow costs before the glow is drawn. Run by hand under an X
// server: repaint_floor [FRAMES_PER_SECOND, default 30] [SECONDS, default 20].
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "bench/process_cpu.h"

namespace {

class Square : public QWidget {
public:
    explicit Square(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }
    int frames = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), ++frames % 2 ? QColor(0xF0, 0xF0, 0xF0) : QColor(0xEE, 0xEE, 0xEE));
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int fps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    QWidget window;
    window.resize(420, 760);
    auto* square = new Square(&window);
    square->setGeometry(84, 150, 252, 252);
    window.show();

    QTimer frame;
    frame.setTimerType(Qt::PreciseTimer);
    frame.setInterval(1000 / fps);
    QObject::connect(&frame, &QTimer::timeout, square, qOverload<>(&QWidget::update));
    // Settle after the first paints, then measure.
    QTimer::singleShot(2000, &app, [&] {
        frame.start();
        const double start = processCpuSeconds();
        const int startFrames = square->frames;
        QTimer::singleShot(seconds * 1000, &app, [&, start, startFrames] {
            std::printf("%d frames a second over %d s: %d frames, processor %.3f s = %.2f %% of one core\n",
                        fps, seconds, square->frames - startFrames, processCpuSeconds() - start,
                        100.0 * (processCpuSeconds() - start) / seconds);
            app.quit();
        });
    });
    return app.exec();
}
