// Detect tab, by hand under Xvfb:
//   cmake/run-under-xvfb env QT_QPA_PLATFORM=xcb build/debug/bench/detect_page_bench [rounds] [url]
// (with a url of your own, first paint is not told apart from load finished)
// Measures, with the tunnel up (a stand-in host channel) and a loopback site:
// - tab switch to first paint: from selecting the tab to the first window frame that shows the
//   site's own colours (goal: at most 1.5 s);
// - proportional memory (Pss, /proc/PID/smaps_rollup) of this program plus the engine's
//   processes before the page is first opened, with the page shown, and 10 s after leaving the
//   tab (goal: no render process left).
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTest>
#include <cstdio>

#include <qcoro/qcorotimer.h>

#include "app/components/detect_webview.h"
#include "app/components/web_engine_setup.h"
#include "app/pages/detect_page.h"
#include "app/services/vpn_process_service.h"
#include "app/services/vpn_service.h"
#include "app/utils/main_thread_poster.h"
#include "host/channel/method_channel.h"
#include "tests/app/support/engine_processes.h"
#include "tests/app/support/event_loop_wait.h"
#include "tests/app/support/local_site_server.h"
#include "tests/support/store_test_environment.h"

namespace {

// The local page's header colour (tests/app/support/local_site_server.h).
const QColor kSiteColour(0x15, 0x65, 0xC0);

qint64 pssKiB(int pid) {
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("Pss:")) return line.mid(4).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

void reportMemory(const char* phase) {
    const QList<EngineProcess> engine = engineProcesses();
    const qint64 own = pssKiB(static_cast<int>(::getpid()));
    qint64 helpers = 0;
    int renderers = 0;
    for (const EngineProcess& process : engine) {
        helpers += pssKiB(process.pid);
        if (process.commandLine.contains(QStringLiteral("--type=renderer"))) ++renderers;
    }
    std::printf(
        "%-28s Pss program %7.1f MiB + engine %7.1f MiB = %7.1f MiB; engine processes %lld "
        "(render %d)\n",
        phase, own / 1024.0, helpers / 1024.0, (own + helpers) / 1024.0,
        static_cast<long long>(engine.size()), renderers);
}

bool siteOnScreen(QWidget* window) {
    const QImage frame = window->screen()->grabWindow(window->winId()).toImage();
    // A point inside the site's header, below the page's title bar.
    return frame.pixelColor(frame.width() / 2, 56 + 30) == kSiteColour;
}

}  // namespace

int main(int argc, char** argv) {
    WebEngineSetup::prepareBeforeApplication();
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        std::fprintf(stderr, "run under Xvfb with QT_QPA_PLATFORM=xcb (see the top of this file)\n");
        return 2;
    }
    using namespace norvi::channel;
    Messenger messenger{MainThreadPoster()};
    MethodChannel channel{messenger, VpnProcessService::kChannelName};
    channel.SetMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (call.method_name() == "get_vpn_status")
            result->Success(EncodableValue(true));
        else
            result->NotImplemented();
    });
    VpnProcessService process(messenger);
    StoreTestEnvironment env(AppServices::Options{.processService = &process});
    LocalSiteServer server;
    VpnService& vpn = env.services().vpn();
    runUntil([&] { return !vpn.isProcessing() && vpn.isConnected(); }, 5000);

    const QString url = argc > 2 ? QString::fromLocal8Bit(argv[2]) : server.url(QStringLiteral("/whoer"));
    // Shown also when run as root, where the program would offer the browser instead.
    DetectPage page(vpn, DetectSiteList::fromBuildSettings().withUrl(DetectSite::whoer, url),
                    &DetectWebViewModule::entry, [] { return true; });
    page.resize(420, 720);
    page.show();
    (void)QTest::qWaitForWindowExposed(&page);
    runFor(1000);
    reportMemory("before first open");

    QList<qint64> firstPaint;
    QList<qint64> loaded;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        page.setIsVisible(true);
        qint64 loadedAt = -1;
        if (!runUntil(
                [&] {
                    DetectWebView* view = page.webView();
                    if (loadedAt < 0 && view && view->screen() == DetectWebView::Screen::page &&
                        !view->isLoading())
                        loadedAt = clock.elapsed();
                    // Grabbing the screen holds up the event loop the engine's browser side
                    // runs on, so it starts once the load has finished.
                    return loadedAt >= 0 && (argc > 2 || siteOnScreen(&page));
                },
                20000)) {
            std::fprintf(stderr, "the site never showed\n");
            return 1;
        }
        firstPaint << clock.elapsed();
        loaded << loadedAt;
        if (round == 0) {
            runFor(2000);
            reportMemory("page shown");
        }
        page.setIsVisible(false);
        runFor(round == 0 ? 10000 : 1500);
        if (round == 0) reportMemory("10 s after leaving the tab");
    }
    std::printf("tab switch to first paint (ms), first is cold:");
    for (qint64 ms : firstPaint) std::printf(" %lld", static_cast<long long>(ms));
    std::printf("\n");
    std::printf("tab switch to load finished (ms):");
    for (qint64 ms : loaded) std::printf(" %lld", static_cast<long long>(ms));
    std::printf("\n");
    reportMemory("after all rounds");
    return 0;
}
