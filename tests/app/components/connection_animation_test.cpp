/*
 * Drives a ConnectionAnimation button in real Qt windows and checks its label, mark, scale, glow,
 * clicks and repaint cost. The parameterised tests take their rows from tables, one for connection
 * states and one for ways of going out of sight. Timing checks read a wall clock next to the
 * widget's own values, so the event loop must run through QTest::qWait for the animation to
 * advance. Paint checks take counters before a wait and compare them after it, which is why the
 * first paints and the scale move have to be over by then.
 */
#include "app/components/connection_animation.h"

#include <QElapsedTimer>
#include <QStackedWidget>
#include <QTest>
#include <cmath>
#include <functional>

#include <gmock/gmock.h>

#include "app/components/glow_layer.h"
#include "tests/support/screenshot.h"

namespace {
using namespace std::chrono_literals;
using Mark = ConnectionAnimation::Mark;

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
    int count = 0;
    // The filter sees each event before the widget does. Create the counter once the widget's
    // start-up paints are done, or they are counted too.
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++count;
        // False passes the event on, so counting does not stop the widget from painting.
        return false;
    }
};

// One table row: the three flags are the input to setState, and the label, mark, scale and glow
// are what the button must then report.
struct StateCase {
    const char* name;
    bool isConnected, isLoading, isDisconnecting;
    const char* label;
    Mark mark;
    qreal scale;
    QColor glow;
};

class ConnectionAnimationStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(ConnectionAnimationStates, LabelMarkScaleAndGlow) {
    const StateCase& c = GetParam();
    QWidget page;
    page.resize(300, 300);
    // Start from the opposite end of the scale range so the 400 ms move is visible.
    auto* button = new ConnectionAnimation(false, false, false, 190, {}, &page);
    // Centres the 190 pixel square in the 300 pixel page (55 + 190 + 55). The pixel positions
    // sampled later depend on this offset.
    button->move(55, 55);
    page.show();
    QElapsedTimer clock;
    clock.start();
    // Label, mark, glow colour and target scale are read with no wait in between, so setState has
    // to update them at once. Only the drawn scale moves over time.
    button->setState(c.isConnected, c.isLoading, c.isDisconnecting);
    EXPECT_EQ(button->label(), QString::fromUtf8(c.label));
    EXPECT_EQ(button->mark(), c.mark);
    EXPECT_EQ(button->glowColor(), c.glow);
    EXPECT_DOUBLE_EQ(button->targetScale(), c.scale);
    QTest::qWait(200);
    // The real elapsed time is used because qWait may return late. From 350 ms on the halfway
    // check is skipped, as the move may be nearly over.
    const qint64 elapsed = clock.elapsed();
    if (elapsed < 350) {  // linear: about half way after 200 ms (a 100 ms margin for a busy machine)
        const qreal range = c.scale - 0.9;
        // For "connected" the range is 0.2, so at 200 ms the scale should be 0.9 + 0.2 * 200 / 400
        // = 1.0, give or take 0.05. For "idle" the range is 0, and the 1e-9 leaves room for
        // rounding alone.
        EXPECT_NEAR(button->scale(), 0.9 + range * elapsed / 400.0, qAbs(range) * 0.25 + 1e-9);
    }
    // The base scale moves for 400 ms; a little slack for a busy machine's last frame.
    QTest::qWait(400);
    (void)QTest::qWaitFor([&] { return button->scale() == c.scale; }, 1000);
    EXPECT_DOUBLE_EQ(button->scale(), c.scale);
    saveScreenshot(&page, QStringLiteral("connection_animation_%1").arg(QLatin1String(c.name)));

    // The glow ring outside the core carries the glow colour (faded by at most half).
    const QImage image = page.grab().toImage();
    // Samples page pixel (150, 67), which is the button's middle column, 12 pixels below its top
    // edge and 83 pixels from its centre.
    const QColor ring = image.pixelColor(55 + 95, 55 + 12);
    const QColor background = page.palette().color(QPalette::Window);
    // The fade mixes glow and background, so each channel must lie between the two, with 3 levels
    // allowed for rounding. The minimum and maximum are needed because either colour may be the
    // brighter one.
    const auto near = [](int value, int low, int high) {
        return value >= qMin(low, high) - 3 && value <= qMax(low, high) + 3;
    };
    EXPECT_TRUE(near(ring.red(), background.red(), c.glow.red()) &&
                near(ring.green(), background.green(), c.glow.green()) &&
                near(ring.blue(), background.blue(), c.glow.blue()))
        << ring.name().toStdString() << " between " << background.name().toStdString() << " and "
        << c.glow.name().toStdString();
}

// The "disconnecting" row sets all three flags, so it pins the precedence: the disconnecting label
// wins over the loading one, while the scale stays at the connected 1.1 and the glow does not take
// the connecting colour. Row names become test name suffixes, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(All, ConnectionAnimationStates,
                         ::testing::Values(StateCase{"idle", false, false, false, "未连接", Mark::power, 0.9,
                                                     QColor(0xE8, 0xF5, 0xE9)},
                                           StateCase{"connecting", false, true, false, "连接中...",
                                                     Mark::progressRing, 1.05, QColor(0x98, 0xD9, 0xA5)},
                                           StateCase{"connected", true, false, false, "已连接",
                                                     Mark::checkCircle, 1.1, QColor(0xE8, 0xF5, 0xE9)},
                                           StateCase{"disconnecting", true, true, true, "断开中...",
                                                     Mark::progressRing, 1.1, QColor(0xE8, 0xF5, 0xE9)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionAnimation, GlowFormulaAndEndlessLoop) {
    // These points fit opacity 1 - v / 2 and scale 1 + v / 5: at v = 0.5 that gives 0.75 and 1.1.
    EXPECT_DOUBLE_EQ(ConnectionAnimation::glowOpacity(0), 1.0);
    EXPECT_DOUBLE_EQ(ConnectionAnimation::glowOpacity(0.5), 0.75);
    EXPECT_DOUBLE_EQ(ConnectionAnimation::glowOpacity(1), 0.5);
    EXPECT_DOUBLE_EQ(ConnectionAnimation::glowScale(0), 1.0);
    EXPECT_DOUBLE_EQ(ConnectionAnimation::glowScale(0.5), 1.1);
    EXPECT_DOUBLE_EQ(ConnectionAnimation::glowScale(1), 1.2);

    ConnectionAnimation button(false, false, false, 190);
    button.show();
    // Over a little more than one period v rises, jumps back to 0 once, and rises again.
    QElapsedTimer clock;
    clock.start();
    qreal last = button.glowValue();
    int wraps = 0;
    qreal highest = 0;
    while (clock.elapsed() < 2300) {
        QTest::qWait(20);
        const qreal v = button.glowValue();
        ASSERT_GE(v, 0.0);
        ASSERT_LE(v, 1.0);
        highest = qMax(highest, v);
        // One 20 ms sample moves v by about 0.01 of the 2000 ms period, so a fall of more than 0.5
        // can only be the jump from near 1 back to 0.
        if (v < last - 0.5) ++wraps;
        last = v;
    }
    EXPECT_EQ(wraps, 1);
    EXPECT_GT(highest, 0.9);
}

// Each way the button goes out of sight, and back.
struct OutOfSight {
    const char* name;
    // Both callbacks receive the window and the tabs, so that one test body serves every case and
    // each case uses just the one it needs.
    std::function<void(QWidget& window, QStackedWidget& tabs)> hide;
    std::function<void(QWidget& window, QStackedWidget& tabs)> show;
};

class ConnectionAnimationOutOfSight : public ::testing::TestWithParam<OutOfSight> {};

TEST_P(ConnectionAnimationOutOfSight, DrawsNoFrameThenResumesInPhase) {
    QWidget window;
    auto* tabs = new QStackedWidget(&window);
    // Built without a parent because addWidget hands the button to the stack. The blank second
    // page exists to give the "OtherTab" case something to switch to.
    auto* button = new ConnectionAnimation(false, true, false, 190);
    tabs->addWidget(button);
    tabs->addWidget(new QWidget);
    tabs->setGeometry(0, 0, 300, 300);
    window.resize(300, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(100);
    EXPECT_TRUE(button->isAnimating());

    GetParam().hide(window, *tabs);
    // Checked before the event loop runs again, so the animation has to stop within the hide call
    // itself and not on a later tick.
    EXPECT_FALSE(button->isAnimating());
    const int frames = button->glowLayer()->paintCount();
    const qreal before = button->glowValue();
    QTest::qWait(1000);  // half the glow's period
    EXPECT_EQ(button->glowLayer()->paintCount(), frames) << "frames were drawn out of sight";

    GetParam().show(window, *tabs);
    EXPECT_TRUE(button->isAnimating());
    // The phase moved on with the clock: about half a period (it wraps round at 1).
    const qreal moved = std::fmod(button->glowValue() - before + 1.0, 1.0);
    // Adding 1 before the remainder handles a wrap: from 0.7 to 0.2 gives 0.2 - 0.7 + 1 = 0.5, and
    // from 0.2 to 0.7 gives 1.5, which also reduces to 0.5. The tolerance of 0.15 equals 300 ms of
    // the period.
    EXPECT_NEAR(moved, 0.5, 0.15);
    const int resumed = button->glowLayer()->paintCount();
    QTest::qWait(300);
    EXPECT_GT(button->glowLayer()->paintCount(), resumed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionAnimationOutOfSight,
    ::testing::Values(OutOfSight{"HiddenWindow", [](QWidget& w, QStackedWidget&) { w.hide(); },
                                 [](QWidget& w, QStackedWidget&) { w.show(); }},
                      OutOfSight{"OtherTab", [](QWidget&, QStackedWidget& t) { t.setCurrentIndex(1); },
                                 [](QWidget&, QStackedWidget& t) { t.setCurrentIndex(0); }},
                      OutOfSight{"Minimised",
                                 [](QWidget& w, QStackedWidget&) { w.setWindowState(Qt::WindowMinimized); },
                                 [](QWidget& w, QStackedWidget&) { w.setWindowState(Qt::WindowNoState); }}),
    [](const ::testing::TestParamInfo<OutOfSight>& info) { return std::string(info.param.name); });

TEST(ConnectionAnimation, ClickAnywhereInTheSquareRunsOnTap) {
    int taps = 0;
    ConnectionAnimation button(false, false, false, 190, [&] { ++taps; });
    button.show();
    EXPECT_EQ(button.size(), 190);
    EXPECT_EQ(button.width(), 190);
    // The second and third points lie in the square's corners, outside the round button, so the
    // whole square has to accept clicks.
    for (const QPoint& at : {QPoint(95, 95), QPoint(2, 2), QPoint(187, 187)})
        QTest::mouseClick(&button, Qt::LeftButton, {}, at);
    EXPECT_EQ(taps, 3);
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);

    ConnectionAnimation idle(false, false, false, 190);  // no tap action: clicks do nothing
    idle.show();
    QTest::mouseClick(&idle, Qt::LeftButton, {}, QPoint(95, 95));
    EXPECT_EQ(idle.cursor().shape(), Qt::ArrowCursor);
}

TEST(ConnectionAnimation, GlowFramesRepaintOnlyTheGlowSquare) {
    QWidget page;
    page.resize(400, 500);
    auto* sibling = new QWidget(&page);  // stands for the traffic card
    sibling->setGeometry(0, 400, 400, 100);
    auto* button = new ConnectionAnimation(true, false, false, 190, {}, &page);
    button->move(105, 100);
    page.show();
    QTest::qWait(600);  // past the scale move

    // Installed after the wait so that start-up paints and the scale move are not counted.
    // Declared after the page, the counters are also destroyed before the widgets they watch.
    PaintCounter pagePaints(&page), cardPaints(sibling), buttonPaints(button);
    const int coreRenders = button->coreRenderCount();
    const int glowFrames = button->glowLayer()->paintCount();
    const qint64 glowPixels = button->glowLayer()->paintedPixels();
    QTest::qWait(500);
    const int frames = button->glowLayer()->paintCount() - glowFrames;
    EXPECT_GE(frames, 5) << "the glow keeps moving";
    EXPECT_EQ(pagePaints.count, 0);
    EXPECT_EQ(cardPaints.count, 0);
    EXPECT_EQ(buttonPaints.count, 0) << "the button's own widget is covered by its glow layer";
    EXPECT_EQ(button->coreRenderCount(), coreRenders) << "the core is not redrawn for the glow";
    // Allows at most one full square of 36100 pixels per frame, so 5 frames may paint 180500. A
    // glow that spread beyond the button's square would exceed this.
    EXPECT_LE(button->glowLayer()->paintedPixels() - glowPixels, qint64(frames) * 190 * 190);
}

TEST(ConnectionAnimation, GlowLayerShowsWhatLiesBehind) {
    QWidget page;
    // The page must paint its own Window colour, since that is the colour expected to show through
    // at the corner.
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, QColor(0x20, 0x40, 0x80));
    page.setPalette(palette);
    page.resize(300, 300);
    auto* button = new ConnectionAnimation(false, false, false, 190, {}, &page);
    button->move(55, 55);
    page.show();
    QTest::qWait(50);
    // The square's corner lies outside the glow circle: the page's own colour shows there.
    EXPECT_EQ(page.grab().toImage().pixelColor(57, 57), QColor(0x20, 0x40, 0x80));
}

}  // namespace
