// Opens the log viewer on N MB of log files (two 50 MB files for 100 MB) and prints what a
// person would feel: how long after the merged reading finished the text is on screen, the
// slowest frame while scrolling to the end and back, select-all-and-copy time (and reading the
// clipboard back as text, as a paste does), and resident memory growth against the files' size.
// Run by hand:
//   log_viewer_bench [--mb 100] [--mb 1] [--plain]
// --plain measures a QPlainTextEdit holding the same text, for comparison.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "app/components/log_text_view.h"
#include "app/logging/logger_service.h"
#include "app/pages/log_viewer_page.h"
#include "app/services/app_services.h"

namespace {

// Reads one figure in kB from this process's status file. The field name includes its colon: for
// "VmRSS:  204800 kB" the name is cut off, the rest trimmed and its first word taken, 204800.
// Returns -1 if the file cannot be opened or has no such field.
long statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}
double rssMb() {
    return statusKb("VmRSS:") / 1024.0;
}

// Lines as both writers leave them: colour tags, ISO times, mostly Chinese messages.
qint64 writeLogs(const QString& dir, int megabytes) {
    QDir().mkpath(dir);
    const QByteArray lines[] = {
        "\x1b[38;5;12m[I]\x1b[0m TIME: 2026-12-15T07:00:00.123456 [VpnService] 开始连接VPN...\n",
        "[D] TIME: 2026-12-15T07:00:00.124 [ApiClient] 请求数据构建完成: username=demo-user 长度 412\n",
        "2026-12-15 07:00:00.125 [INFO] [VpnManager] sing-box started, pid 4242, config "
        "C:/Norvi/data/config.json\n",
        "\x1b[38;5;208m[W]\x1b[0m TIME: 2026-12-15T07:00:01.5 [TrafficService] 流量采样失败: 连接被拒绝\n",
    };
    QByteArray block;
    // Repeats the four lines until the block passes 1 MiB, so that large files are written in few
    // calls.
    for (int i = 0; block.size() < (1 << 20); ++i) block += lines[i % 4];
    // From 100 up, the size is made of 50 MiB files, rounded down: 100 gives two files, and 120
    // also gives two. Smaller sizes give a single file of that many MiB.
    const qint64 perFile = megabytes >= 100 ? 50LL << 20 : static_cast<qint64>(megabytes) << 20;
    const int files = megabytes >= 100 ? megabytes / 50 : 1;
    qint64 total = 0;
    for (int f = 0; f < files; ++f) {
        QFile file(dir + QStringLiteral("/norvi_202612%1.log").arg(10 + f));
        if (!file.open(QIODevice::WriteOnly)) return -1;
        qint64 written = 0;
        // The last write is cut to reach perFile exactly, so a file may end in the middle of a
        // line.
        while (written < perFile)
            written += file.write(block.constData(), std::min<qint64>(block.size(), perFile - written));
        total += written;
    }
    return total;
}

// CPU time of this thread: on a loaded machine the wall clock also counts other programs.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Running figures over the frames of one scroll. The worst wall time and the worst CPU time are
// tracked separately and may come from different frames; the sum and count give the mean.
struct Frames {
    double worst = 0;
    double worstCpu = 0;
    double sum = 0;
    int count = 0;
    void add(double ms, double cpuMs) {
        worst = std::max(worst, ms);
        worstCpu = std::max(worstCpu, cpuMs);
        sum += ms;
        ++count;
    }
};

// Scrolls a scroll bar from top to bottom and back in `steps` jumps, painting each frame.
Frames scrollThrough(QScrollBar* bar, QWidget* painted, int steps) {
    Frames frames;
    QElapsedTimer t;
    // repaint() paints before it returns, so both clocks cover the drawing as well as the scroll;
    // update() would leave the painting to a later event.
    const auto frame = [&](int value) {
        t.start();
        const double cpu = threadCpuMs();
        bar->setValue(value);
        painted->repaint();
        frames.add(t.nsecsElapsed() / 1e6, threadCpuMs() - cpu);
    };
    // The product is taken in 64 bits, since a long document's range times the step could overflow
    // an int: 20,000,000 * 120 is 2.4 billion. With 120 steps each direction paints 121 frames, as
    // both ends are included.
    for (int i = 0; i <= steps; ++i) frame(static_cast<int>(static_cast<qint64>(bar->maximum()) * i / steps));
    for (int i = steps; i >= 0; --i) frame(static_cast<int>(static_cast<qint64>(bar->maximum()) * i / steps));
    // The upward pass ended at value 0, so these small steps run down from there.
    for (int i = 0; i < 200; ++i) frame(bar->value() + bar->singleStep());  // wheel-like steps
    return frames;
}

// Measures the log viewer on freshly written files. The starting memory is taken after the files
// are written and the services are up, so the growth covers the reading, the page and its text.
// Scrolling and copying come after that figure is read and do not count in it.
void runViewer(int megabytes) {
    QTemporaryDir dir;
    const qint64 bytes = writeLogs(dir.path() + QStringLiteral("/logs"), megabytes);
    AppServices services({.installDirectory = dir.path(), .preferencesDirectory = dir.path() + "/config"});
    const double rssBefore = rssMb();

    QElapsedTimer clock;
    qint64 readDone = -1;
    // Wraps the real reading only to note when it finished, which separates reading time from
    // display time. The lambda refers to clock and readDone by reference, and clock starts before
    // the page is created.
    LogViewerPage::setReaderForTesting([&]() -> QCoro::Task<QByteArray> {
        QByteArray text = co_await LoggerService::getAllLogContentUtf8();
        readDone = clock.nsecsElapsed();
        co_return text;
    });
    QWidget window;
    window.resize(420, 760);
    window.show();
    clock.start();
    auto* page = new LogViewerPage(&window);
    page->resize(window.size());
    page->show();
    // The wait runs the event loop, which the reading needs to proceed, until readingShown sets
    // this flag or 600,000 ms (ten minutes) have passed.
    bool shown = false;
    QObject::connect(page, &LogViewerPage::readingShown, [&] { shown = true; });
    (void)QTest::qWaitFor([&] { return shown; }, 600000);
    LogTextView* view = page->textView();
    // Forces the text to be drawn now, so the time on the next line includes painting it.
    view->viewport()->repaint();
    const qint64 onScreen = clock.nsecsElapsed();
    const double rssShown = rssMb();
    // The peak covers the whole life of the process, warm-up and earlier sizes included: in the
    // default run of 100 and then 1, the second report still shows at least the peak of the first.
    const double peakShown = statusKb("VmHWM:") / 1024.0;

    const Frames frames = scrollThrough(view->verticalScrollBar(), view->viewport(), 120);
    QElapsedTimer t;
    t.start();
    view->selectAll();
    view->copy();
    const double copyMs = t.nsecsElapsed() / 1e6;
    // Reading the text back is timed on its own, by taking copyMs off the clock that is still
    // running.
    const QString pasted = QGuiApplication::clipboard()->text();
    const double pasteMs = t.nsecsElapsed() / 1e6 - copyMs;
    // Compares the whole text, not only its length, so lost or altered characters show up as "NOT
    // whole".
    const bool whole = pasted == QString::fromUtf8(view->text());

    std::printf("log viewer, %d MB of logs (%.1f MiB in files, %lld lines, %lld bytes = %.1f MiB as UTF-8)\n",
                megabytes, bytes / 1048576.0, static_cast<long long>(view->lineCount()),
                static_cast<long long>(view->text().size()), view->text().size() / 1048576.0);
    std::printf("  merged reading:              %8.1f ms\n", readDone / 1e6);
    std::printf("  reading done -> on screen:   %8.1f ms   (goal <= 1000 ms)\n", (onScreen - readDone) / 1e6);
    std::printf(
        "  scrolling frames:            %d, slowest %.2f ms (%.2f ms CPU), mean %.2f ms   (goal <= 50 ms)\n",
        frames.count, frames.worst, frames.worstCpu, frames.sum / frames.count);
    std::printf("  select all + copy:           %8.1f ms, then read back as text %.1f ms: %lld units, %s\n",
                copyMs, pasteMs, static_cast<long long>(pasted.size()), whole ? "whole" : "NOT whole");
    // The ratio sets the growth against the bytes in the files: 110 MiB of growth for 100 MiB of
    // logs prints 1.10 x.
    std::printf("  resident memory growth:      %8.1f MiB = %.2f x the files' size   (goal <= 1.2x)\n",
                rssShown - rssBefore, (rssShown - rssBefore) / (bytes / 1048576.0));
    std::printf("  peak resident (VmHWM):       %8.1f MiB when shown (before: %.1f MiB)\n", peakShown,
                rssBefore);
    // The clipboard would otherwise hold the copied text into the next run.
    QGuiApplication::clipboard()->clear();
    delete page;
    // The installed reader refers to locals of this function, so it is removed before they go out
    // of scope.
    LogViewerPage::setReaderForTesting({});
}

// The comparison run on the same kind of logs. Unlike runViewer(), it reads the text before taking
// the starting memory and the clock, so its growth and display time cover the widget alone, not
// the reading or the QString that holds the text.
void runPlain(int megabytes) {
    QTemporaryDir dir;
    const qint64 bytes = writeLogs(dir.path() + QStringLiteral("/logs"), megabytes);
    AppServices services({.installDirectory = dir.path(), .preferencesDirectory = dir.path() + "/config"});
    // Runs an event loop until the coroutine has finished, as this function is not one itself.
    QString text = QCoro::waitFor(LoggerService::getAllLogContent());
    const double rssBefore = rssMb();
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    // Without wrapping, each log line stays on one row, however narrow the widget is.
    edit.setLineWrapMode(QPlainTextEdit::NoWrap);
    edit.resize(420, 700);
    edit.show();
    QElapsedTimer t;
    t.start();
    edit.setPlainText(text);
    edit.viewport()->repaint();
    const double showMs = t.nsecsElapsed() / 1e6;
    const double rssShown = rssMb();
    const Frames frames = scrollThrough(edit.verticalScrollBar(), edit.viewport(), 120);
    t.start();
    edit.selectAll();
    edit.copy();
    const double copyMs = t.nsecsElapsed() / 1e6;
    std::printf("QPlainTextEdit, %d MB of logs (%.1f MiB in files)\n", megabytes, bytes / 1048576.0);
    std::printf("  setPlainText -> on screen:   %8.1f ms\n", showMs);
    std::printf("  scrolling frames:            %d, slowest %.2f ms (%.2f ms CPU), mean %.2f ms\n",
                frames.count, frames.worst, frames.worstCpu, frames.sum / frames.count);
    std::printf("  select all + copy:           %8.1f ms\n", copyMs);
    std::printf("  resident memory growth:      %8.1f MiB = %.2f x the files' size\n", rssShown - rssBefore,
                (rssShown - rssBefore) / (bytes / 1048576.0));
}

}  // namespace

int main(int argc, char** argv) {
    // Runs without a display by default; a platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> sizes;
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        // The ++i consumes the number, so it is not examined as an option. Repeated --mb options
        // add up to a list measured in the order given, and one without a value at the end is
        // ignored.
        if (arg == "--mb" && i + 1 < argc) sizes.push_back(QByteArray(argv[++i]).toInt());
        if (arg == "--plain") plain = true;
    }
    if (sizes.empty()) sizes = {100, 1};
    // Fonts, glyph caches and the window's buffers are loaded once by a first small run, so
    // that the memory figures below are about the text.
    {
        QTemporaryDir warm;
        AppServices services(
            {.installDirectory = warm.path(), .preferencesDirectory = warm.path() + "/config"});
        QWidget window;
        window.resize(420, 760);
        window.show();
        auto* page = new LogViewerPage(&window);
        page->resize(window.size());
        page->show();
        (void)QTest::qWaitFor([&] { return !page->isReading(); }, 10000);
        page->textView()->setText(QByteArray("[I] 预热 warm-up ABC xyz 0123\n").repeated(100));
        page->textView()->viewport()->repaint();
        // The plain editor is warmed up too, so that --plain starts from the same state as the
        // viewer.
        QPlainTextEdit edit;
        edit.setPlainText(QString::fromUtf8(page->textView()->text()));
        edit.show();
        edit.viewport()->repaint();
        delete page;
    }
    for (const int megabytes : sizes) {
        if (plain) {
            runPlain(megabytes);
        } else {
            runViewer(megabytes);
        }
        // Shows each size's figures as soon as they are ready, even when the output goes to a pipe
        // or file.
        std::fflush(stdout);
    }
    return 0;
}
