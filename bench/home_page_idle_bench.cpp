// CPU and repainted area of the idle home page while the connection button's glow runs. Run by
// hand under an X server (bench/home_page_idle.sh starts Xvfb): prints this process's CPU share
// over the measured period and, per paint event, which widget painted how many pixels.
#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QPaintEvent>
#include <QTimer>
#include <cstdio>

#include "app/components/connection_animation.h"
#include "app/components/glow_layer.h"
#include "app/pages/home_page.h"
#include "app/services/traffic_service.h"
#include "bench/process_cpu.h"
#include "tests/app/support/fixed_control_api.h"
#include "tests/app/support/scripted_host.h"
#include "tests/app/support/test_ui_services.h"
#include "tests/support/store_test_environment.h"

namespace {

// Counts paint events and their pixels per widget class and object name.
struct PaintTally : QObject {
    struct Entry {
        qint64 events = 0;
        qint64 pixels = 0;
        qint64 largest = 0;
    };
    QHash<QString, Entry> byWidget;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            qint64 pixels = 0;
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                pixels += qint64(r.width()) * r.height();
            Entry& e = byWidget[QStringLiteral("%1#%2").arg(QLatin1String(watched->metaObject()->className()),
                                                            watched->objectName())];
            ++e.events;
            e.pixels += pixels;
            e.largest = qMax(e.largest, pixels);
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    // "still": the glow's controller stopped, for the page's baseline without the animation.
    const bool still = argc > 2 && QByteArray(argv[2]) == "still";
    ScriptedHost host;
    StoreTestEnvironment env(host.options());
    host.makeController(env.services());
    ControlApiSource controlApi = fixedControlApi(9);
    TrafficService traffic(controlApi);
    const TestUiServices ui(env.services(), &traffic);
    HomePage page(*ui);
    page.resize(420, 760);
    page.show();

    PaintTally tally;
    // Warm up (first paints, the backdrop capture), then measure.
    QTimer::singleShot(2000, &app, [&] {
        if (still) {
            for (QTimer* timer : page.connectionAnimation()->findChildren<QTimer*>()) timer->stop();
        }
        app.installEventFilter(&tally);
        const double cpuStart = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QTimer::singleShot(seconds * 1000, &app, [&, cpuStart, wall] {
            const double cpu = processCpuSeconds() - cpuStart;
            const double elapsed = wall.elapsed() / 1000.0;
            const ConnectionAnimation* button = page.connectionAnimation();
            const qint64 square = qint64(button->width()) * button->height();
            std::printf("measured %.1f s: CPU %.2f s = %.2f %% of one core\n", elapsed, cpu,
                        100.0 * cpu / elapsed);
            std::printf("glow square: %dx%d = %lld pixels\n", button->width(), button->height(),
                        (long long)square);
            for (auto it = tally.byWidget.cbegin(); it != tally.byWidget.cend(); ++it) {
                const auto& e = it.value();
                std::printf(
                    "%-40s %6lld paint events, %7.1f per s, %8lld pixels per event on average, largest "
                    "%lld\n",
                    qPrintable(it.key()), (long long)e.events, e.events / elapsed,
                    (long long)(e.events ? e.pixels / e.events : 0), (long long)e.largest);
            }
            app.quit();
        });
    });
    return app.exec();
}
