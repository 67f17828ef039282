// The log viewer on real log files read through the log service.
#include "app/pages/log_viewer_page.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

#include "app/components/hover_icon_button.h"
#include "app/components/log_text_view.h"
#include "app/logging/logger_service.h"
#include "app/services/app_services.h"
#include "tests/support/screenshot.h"
#include "tests/support/wait_task.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so this overload stands in the global
// namespace beside QString and not in the anonymous one below. The cut at 200 characters keeps a
// failed comparison of a long reading from filling the test output.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.left(200).toStdString() << '"';
}
// The cut here counts bytes, so a Chinese character of three UTF-8 bytes may be split at the end.
// That affects the failure message and not the comparison.
inline void PrintTo(const QByteArray& text, std::ostream* out) {
    *out << '"' << text.left(200).toStdString() << '"';
}

namespace {

// GoogleTest builds a new fixture for each test, so the directory, services and window start
// fresh. A test writes its files or installs a reader first, then calls open(), because the page
// starts reading as it opens. It then waits with waitShown() before looking at the content.
class LogViewerPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log service is not opened: its own start-up line would be a log file.
        services_ = std::make_unique<AppServices>(AppServices::Options{
            .installDirectory = dir_.path(), .preferencesDirectory = dir_.path() + "/config"});
        // open() gives the page this size, so the tests that need a scroll bar or look at pixels
        // work with a known height and width.
        window_.resize(420, 760);
        window_.show();
    }
    void TearDown() override {
        // The reader is set on the class and not on one page, so it would outlast the test. An
        // empty one is put back because some tests install a lambda that refers to their own local
        // variables.
        LogViewerPage::setReaderForTesting({});
        services_.reset();
    }

    QString logDir() const { return dir_.path() + "/logs"; }
    // Opening with WriteOnly replaces a file of the same name. The ASSERT macros return from this
    // helper alone, so the test goes on after a failure here, though it is marked as failed.
    void writeLog(const QString& name, const QByteArray& content) {
        QDir().mkpath(logDir());
        QFile file(logDir() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), content.size());
    }
    // The window owns the page through the parent pointer. It has no layout, and a child added
    // after its parent was shown stays hidden, so the page is sized and shown by hand.
    LogViewerPage* open() {
        auto* page = new LogViewerPage(&window_);
        page->resize(window_.size());
        page->show();
        return page;
    }
    // qWaitFor runs the event loop while it polls, which lets the reading finish. The result is
    // false when the time runs out, so callers assert on it before they look at the content.
    bool waitShown(LogViewerPage* page, int ms = 30000) {
        return QTest::qWaitFor([&] { return !page->isReading(); }, ms);
    }
    // Tells which of the stacked widgets is in front: the text view, or the label for an empty
    // reading.
    QWidget* current(LogViewerPage* page) const {
        return page->findChild<QStackedWidget*>()->currentWidget();
    }

    // Declared first and so destroyed last: the directory is removed after the services and the
    // window are gone.
    QTemporaryDir dir_;
    std::unique_ptr<AppServices> services_;
    QWidget window_;
};

TEST_F(LogViewerPageTest, ShowsTheMergedReadingFromTheTop) {
    QByteArray content;
    // 400 lines are far more than a window 760 pixels high can show, which the scroll bar checks
    // below depend on.
    for (int i = 0; i < 400; ++i) {
        content += "\x1b[38;5;12m[I]\x1b[0m TIME: 2026-12-15T07:00:00.123 [VpnService] 开始连接VPN... 第" +
                   QByteArray::number(i) + "行\n";
    }
    writeLog("norvi_20261215.log", content);
    auto* page = open();
    // No event loop has run since open(), so the page must report the reading and show the
    // indicator straight away.
    EXPECT_TRUE(page->isReading());
    EXPECT_TRUE(page->findChild<QWidget*>("busyIndicator")->isVisible());
    saveScreenshot(page, "log_viewer_reading");
    ASSERT_TRUE(waitShown(page));
    LogTextView* view = page->textView();
    EXPECT_EQ(current(page), view);
    // The reading as the files hold it, less the terminal colour sequences.
    QByteArray reading = waitTask(LoggerService::getAllLogContentUtf8());
    // Makes sure the raw reading does hold colour sequences. Without them the comparison below
    // would pass even if the view stripped nothing.
    ASSERT_TRUE(reading.contains("\x1b[38;5;12m[I]\x1b[0m"));
    reading.replace("\x1b[38;5;12m", QByteArray()).replace("\x1b[0m", QByteArray());
    EXPECT_EQ(view->text(), reading);
    // This heading comes from the service's merged reading; the file written above does not
    // contain it.
    EXPECT_TRUE(view->line(0).startsWith(u"=== 完整日志内容"));
    EXPECT_EQ(view->firstVisibleLine(), 0);
    EXPECT_TRUE(view->verticalScrollBar()->isVisible());
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
    // A narrow and a wide letter have equal widths only in a fixed-pitch font. The family name is
    // printed on failure because the font found depends on the machine.
    const QFontMetrics metrics(view->font());
    EXPECT_EQ(metrics.horizontalAdvance('i'), metrics.horizontalAdvance('M'))
        << QFontInfo(view->font()).family().toStdString();
    EXPECT_EQ(page->findChild<QLabel*>("titleLabel")->text(), QStringLiteral("日志"));
    saveScreenshot(page, "log_viewer_text");

    // Dragging over the first lines selects them, and Ctrl+C copies exactly that.
    const QPoint from(view->viewport()->width() / 2, 4);
    // The press lands in the top left corner, so the selection has to begin at the first character
    // of the text.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseMove(view->viewport(), from + QPoint(0, 3 * view->fontMetrics().lineSpacing()));
    // This event names the left button as held, which marks the movement as a drag. The changed
    // button is NoButton, because a move presses or releases nothing.
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, 3 * view->fontMetrics().lineSpacing())),
                     view->viewport()->mapToGlobal(QPointF(from)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &move);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {},
                        from + QPoint(0, 3 * view->fontMetrics().lineSpacing()));
    ASSERT_TRUE(view->hasSelection());
    // Holds only if the selection begins at the very start of the text and has no gaps.
    EXPECT_TRUE(view->text().startsWith(view->selectedText().toUtf8()));
    // The drag ends at y = 4 + 3 line heights. With a line height of 16 that is 52; less the 8
    // pixels above the first row it is 44, which falls in the third row, so two line breaks are
    // selected.
    EXPECT_GE(view->selectedText().count('\n'), 2);
    saveScreenshot(page, "log_viewer_selection");
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), view->selectedText());
}

// With no files the service answers with a sentence of its own. That reading is not empty, so the
// page treats it as ordinary text and leaves the empty label behind the text view.
TEST_F(LogViewerPageTest, WithoutLogFilesShowsTheServiceTextNotTheEmptyNote) {
    auto* page = open();
    ASSERT_TRUE(waitShown(page));
    EXPECT_EQ(current(page), page->textView());
    EXPECT_EQ(QString::fromUtf8(page->textView()->text()), QStringLiteral("没有找到日志文件"));
    saveScreenshot(page, "log_viewer_no_files");
}

TEST_F(LogViewerPageTest, EmptyReadingShowsTheEmptyNote) {
    // The co_return makes the lambda a coroutine that finishes with no bytes. The service itself
    // answers with a sentence when there are no files, so the empty case is produced through the
    // reader.
    LogViewerPage::setReaderForTesting([]() -> QCoro::Task<QByteArray> { co_return QByteArray(); });
    auto* page = open();
    ASSERT_TRUE(waitShown(page));
    auto* empty = page->findChild<QLabel*>("emptyLabel");
    EXPECT_EQ(current(page), empty);
    EXPECT_EQ(empty->text(), QStringLiteral("暂无日志"));
}

// The files carry the level tags' colours for terminals; the viewer shows the colour and none of
// the escape bytes, copies plain text, and leaves the files as they are.
TEST_F(LogViewerPageTest, LevelTagsShowInTheirColourWithoutEscapeBytes) {
    // Three tags with different colours, one tag without any, and a line with a colour sequence in
    // its middle and a single escape byte that begins no sequence.
    const QByteArray content =
        "\x1b[38;5;12m[I]\x1b[0m TIME: 2026-12-15T07:00:00.100 [VpnService] 开始连接VPN...\n"
        "\x1b[38;5;208m[W]\x1b[0m TIME: 2026-12-15T07:00:00.200 [SettingsPage] 表单验证失败\n"
        "\x1b[38;5;196m[E]\x1b[0m TIME: 2026-12-15T07:00:00.300 [SettingsPage] 保存设置失败\n"
        "[D] TIME: 2026-12-15T07:00:00.400 [SettingsPage] 收到API响应数据:\n"
        "  - 错误信息: sing-box said \x1b[1;31mFATAL\x1b[0m and a lone \x1b escape\n";
    writeLog("norvi_20261215.log", content);
    auto* page = open();
    ASSERT_TRUE(waitShown(page));
    LogTextView* view = page->textView();
    EXPECT_FALSE(view->text().contains('\x1b')) << view->text().toStdString();
    struct Case {
        const char* line;  // how the line begins on screen
        QColor tag;        // the colour of its first three characters
    };
    // The expected colours follow the 256-colour terminal palette. For 208: 208 - 16 = 192 = 5*36
    // + 2*6 + 0, so red is at step 5, green at step 2 and blue at 0, giving FF 87 00. An invalid
    // QColor stands for text without a colour of its own. In the last case the dropped escape byte
    // leaves two spaces side by side.
    for (const Case& c :
         {Case{"[I] TIME: 2026-12-15T07:00:00.100 [VpnService] 开始连接VPN...", QColor(0x00, 0x00, 0xFF)},
          Case{"[W] TIME: 2026-12-15T07:00:00.200", QColor(0xFF, 0x87, 0x00)},
          Case{"[E] TIME: 2026-12-15T07:00:00.300", QColor(0xFF, 0x00, 0x00)},
          Case{"[D] TIME: 2026-12-15T07:00:00.400", QColor()},
          Case{"  - 错误信息: sing-box said FATAL and a lone  escape", QColor()}}) {
        // Both indexOf and colourAt count UTF-8 bytes in the shown text, so the offset can be
        // passed on as it is.
        const qsizetype at = view->text().indexOf(c.line);
        ASSERT_GE(at, 0) << c.line;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(view->colourAt(at + i), c.tag) << c.line << " at " << i;
        // In a tagged line offsets 0 to 2 are the tag, 3 is the space and 4 is the T of TIME, the
        // first letter that must be back in the normal colour.
        EXPECT_FALSE(view->colourAt(at + 4).isValid()) << c.line << ": the colour ends with the tag";
    }
    // The tag is drawn in its colour: blue in the row of the [I] line.
    const qsizetype infoLine = view->text().left(view->text().indexOf("[I] ")).count('\n');
    // The number of line breaks before the first [I] is the index of its row. The row must exist
    // before its pixels are looked up.
    ASSERT_LT(infoLine, view->lineCount());
    const QImage shown = view->viewport()->grab().toImage();
    const int lineHeight = view->fontMetrics().lineSpacing();
    int blue = 0;
    // The rows start 8 pixels below the top of the viewport. For row 2 and a line height of 16, y
    // runs from 40 to 55. This expects the view to be scrolled to the top.
    for (int y = 8 + int(infoLine) * lineHeight; y < 8 + int(infoLine + 1) * lineHeight; ++y) {
        // The tag is three characters wide in a fixed-pitch font, so the scan ends where the tag
        // does.
        for (int x = 0; x < 8 + 3 * view->fontMetrics().horizontalAdvance('M'); ++x) {
            const QColor pixel = shown.pixelColor(x, y);
            // White also has a high blue value, so red and green must be low as well. The loose
            // limits still accept the softened edges of the letters.
            if (pixel.blue() > 200 && pixel.red() < 120 && pixel.green() < 120) ++blue;
        }
    }
    EXPECT_GT(blue, 5);
    saveScreenshot(page, "log_viewer_colours");

    view->setFocus();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(view->text()));
    // Plain text alone is offered, so the colours do not follow the text into another program.
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasHtml());
    QFile file(logDir() + "/norvi_20261215.log");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Reading and showing must not rewrite the file: the bytes on disk still include the escape
    // sequences.
    EXPECT_EQ(file.readAll(), content);
}

// The refresh action is drawn as the screens' other icon buttons, not a glyph of some font.
TEST_F(LogViewerPageTest, RefreshIsADrawnIconButton) {
    // A fixed reading makes the page finish loading without any log file.
    LogViewerPage::setReaderForTesting([]() -> QCoro::Task<QByteArray> { co_return QByteArray("text"); });
    auto* page = open();
    ASSERT_TRUE(waitShown(page));
    // The cast gives null when the button is of another class, so a plain button with the same
    // object name fails at the next line.
    auto* refresh = qobject_cast<HoverIconButton*>(page->findChild<QWidget*>("refreshButton"));
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->iconName(), QStringLiteral("refresh"));
    EXPECT_EQ(refresh->toolTip(), QStringLiteral("刷新"));
    const QImage icon = refresh->grab().toImage();
    int inked = 0;
    // Counts pixels that are both mostly opaque and dark. Transparent pixels and a light
    // background do not count, so a blank button stays at zero.
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (qAlpha(icon.pixel(x, y)) > 128 && qGray(icon.pixel(x, y)) < 128) ++inked;
    EXPECT_GT(inked, 20) << "nothing drawn";
    saveScreenshot(page, "log_viewer_refresh_icon");
}

// The product's look, as on the home page: the text on a white rounded card on the pale green page.
TEST_F(LogViewerPageTest, DrawnInTheProductsLook) {
    LogViewerPage::setReaderForTesting([]() -> QCoro::Task<QByteArray> { co_return QByteArray("text"); });
    auto* page = open();
    ASSERT_TRUE(waitShown(page));
    // Gives the pending layout and painting time to finish before the picture is taken.
    QTest::qWait(50);
    const QImage shot = page->grab().toImage();
    LogTextView* view = page->textView();
    // The picture covers the whole page, so the view's top left corner is translated into page
    // coordinates.
    const QPoint origin = view->mapTo(page, QPoint());
    // One pixel in from the corner still lies outside the curve, so the page colour shows there. A
    // square card would be white at this point.
    EXPECT_EQ(shot.pixelColor(origin + QPoint(1, 1)), QColor(0xF1, 0xF8, 0xE9)) << "a rounded corner";
    // The single short line of text is at the top, so this point halfway down shows the bare card.
    EXPECT_EQ(shot.pixelColor(origin + QPoint(view->width() / 3, view->height() / 2)), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(QPoint(2, origin.y() + view->height() / 2)), QColor(0xF1, 0xF8, 0xE9))
        << "the page";
    saveScreenshot(page, "log_viewer_look");
}

// Readings that finish in the order the test says, to show that only the latest counts.
struct ControlledReadings : QObject {
    Q_OBJECT
public:
    // Readings are numbered from 1 in the order they start, and answer() addresses them by that
    // number.
    int started = 0;
    // An answer may be stored before its reading starts; read() then finds it and does not wait.
    QMap<int, QByteArray> results;
    // The signal is shared by the waiting readings, so each one looks for its own number again
    // after waking. When answer(3) comes first, reading 2 wakes, finds nothing under 2 and goes
    // back to waiting.
    QCoro::Task<QByteArray> read() {
        // The number is taken before the first suspension. Read later, the counter could already
        // belong to a newer reading.
        const int mine = ++started;
        while (!results.contains(mine)) co_await qCoro(this, &ControlledReadings::answered);
        co_return results.value(mine);
    }
    void answer(int reading, const QByteArray& text) {
        // The result is stored before the signal, so a reading that wakes finds it there. The
        // other way round it could miss its answer and wait for good.
        results.insert(reading, text);
        emit answered();
    }
signals:
    void answered();
};

// Opening the page is reading 1, and the two clicks start readings 2 and 3. They are answered in
// the order 3, 2, so the older one arrives after the newer is already on screen.
TEST_F(LogViewerPageTest, TwoQuickRefreshesShowOnlyTheSecond) {
    ControlledReadings readings;
    LogViewerPage::setReaderForTesting([&readings] { return readings.read(); });
    auto* page = open();
    auto* refresh = page->findChild<QWidget*>("refreshButton");
    readings.answer(1, "opening");
    ASSERT_TRUE(waitShown(page));
    // No events are processed between the clicks beyond the clicks themselves, and reading 2 has
    // no answer yet, so it is still running when reading 3 starts.
    QTest::mouseClick(refresh, Qt::LeftButton);
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_TRUE(page->isReading());
    readings.answer(3, "second refresh");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->textView()->text() == "second refresh"; }, 5000));
    readings.answer(2, "first refresh");  // finishes last, and is dropped
    // Gives the late reading time to come in. Checked at once, the text could still be right
    // merely because nothing had run yet.
    QTest::qWait(50);
    EXPECT_EQ(page->textView()->text(), QByteArray("second refresh"));
    EXPECT_FALSE(page->isReading());
}

// The reading is still suspended when the page is deleted, and its answer arrives afterwards. The
// main thing shown is that resuming it does not touch the deleted page.
TEST_F(LogViewerPageTest, ReadingStillRunningWhenThePageClosesIsDropped) {
    ControlledReadings readings;
    LogViewerPage::setReaderForTesting([&readings] { return readings.read(); });
    // The QPointer becomes null when the page is deleted, so it can still be asked about
    // afterwards.
    QPointer<LogViewerPage> page = open();
    delete page.data();
    readings.answer(1, "late");
    QTest::qWait(20);
    EXPECT_TRUE(page.isNull());
}

TEST_F(LogViewerPageTest, SelectAllCopiesAHundredMegabyteReadingWhole) {
    // Two full 50 MB daily files, as rotation leaves them.
    QByteArray line =
        "\x1b[38;5;12m[I]\x1b[0m TIME: 2026-12-15T07:00:00.123456 [ApiClient] 发送HTTP请求到: "
        "https://api.example/api/v1/user-info-v2/\n";
    // One line is 125 bytes, so the block ends at 8389 lines or 1,048,625 bytes, just over 1 MiB.
    // Whole lines are added, so no line is cut in two.
    QByteArray block;
    while (block.size() < (1 << 20)) block += line;
    QByteArray file;
    while (file.size() + block.size() <= 50 * (1 << 20)) file += block;
    // Each file takes 49 blocks, because a fiftieth would pass 50 MiB. That is 51,382,625 bytes
    // and 411,061 lines per file.
    writeLog("norvi_20261214.log", file);
    writeLog("norvi_20261215.log", file);
    // Releases this copy of some 50 MB before the page builds its own reading.
    file.clear();
    auto* page = open();
    ASSERT_TRUE(waitShown(page, 120000));
    LogTextView* view = page->textView();
    // Without its 14 bytes of colour sequences a line has 111 bytes, so the two files show about
    // 91 million bytes. The limit works out at 50 million, more than one file alone could give.
    EXPECT_GT(view->text().size(), 2 * 50'000'000 / 2);  // UTF-8 bytes, less the escape sequences
    // The two files hold 822,122 lines together, so the limit fails if a noticeable part is
    // missing.
    EXPECT_GT(view->lineCount(), 800'000);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    const QString shown = QString::fromUtf8(view->text());
    EXPECT_EQ(copied.size(), shown.size());
    // Compared as a plain condition, after the sizes, so a failure here reports a difference and
    // not the texts.
    EXPECT_TRUE(copied == shown);
    // The last entry must be at the end of the copy, which a text cut short at some limit would
    // fail.
    EXPECT_TRUE(copied.right(100).contains("user-info-v2/"));
    // The end of the text is reachable and drawn.
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    saveScreenshot(page, "log_viewer_large_end");
}

}  // namespace

#include "log_viewer_page_test.moc"
