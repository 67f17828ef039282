#include "app/components/glow_layer.h"

#include <QPainter>
#include <QRadialGradient>
#include <QTest>
#include <cmath>

#include <gmock/gmock.h>

#include "tests/support/screenshot.h"

namespace {

constexpr int kSide = 200;
const QColor kLeft(0xF2, 0xF2, 0xF2);
const QColor kRight(0x5A, 0xC8, 0x8C);  // a strong colour, as where the page's green curve lies
const QColor kCore(0xC0, 0x20, 0x20);

// A page in two colours with a glow layer over its middle; the core is a red disc whose
// diameter the test sets.
class GlowOverAPage : public QWidget {
public:
    qreal coreDiameter = 60;

    GlowOverAPage() {
        resize(kSide + 40, kSide + 40);
        glow = new GlowLayer(
            [this](qreal dpr, qreal* diameter) -> const QPixmap& {
                *diameter = coreDiameter;
                core = QPixmap(qCeil(coreDiameter * dpr), qCeil(coreDiameter * dpr));
                core.setDevicePixelRatio(dpr);
                core.fill(Qt::transparent);
                QPainter p(&core);
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(kCore);
                p.drawEllipse(QRectF(0, 0, coreDiameter, coreDiameter));
                return core;
            },
            this);
        glow->setGeometry(20, 20, kSide, kSide);
    }

    GlowLayer* glow;
    QPixmap core;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width() / 2, height()), kLeft);
        p.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()), kRight);
    }
};

// What the layer should show outside the core: the soft circle (solid to 78 % of its radius,
// then fading out), scaled by 1 + 0.2v within the square and drawn at opacity 1 - 0.5v over the
// page, as a painter draws it.
QImage expectedGlow(QWidget& page, const QColor& colour, qreal v) {
    // The page's own drawing, without the layer.
    QImage image(kSide, kSide, QImage::Format_RGB32);
    page.render(&image, QPoint(), QRegion(20, 20, kSide, kSide), QWidget::DrawWindowBackground);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal radius = kSide / 2.0 * (1 + 0.2 * v) / 1.2;
    const QPointF centre(kSide / 2.0, kSide / 2.0);
    QRadialGradient soft(centre, radius);
    QColor edge = colour;
    edge.setAlpha(0);
    soft.setColorAt(0, colour);
    soft.setColorAt(0.78, colour);
    soft.setColorAt(1, edge);
    p.setOpacity(qBound(0.0, 1 - 0.5 * v, 1.0));
    p.setPen(Qt::NoPen);
    p.setBrush(soft);
    p.drawEllipse(centre, radius, radius);
    return image;
}

// The largest difference of one colour channel between the images outside a disc of
// `coreRadius` round the centre, and where it is.
struct Difference {
    int largest = 0;
    QPoint at;
};
Difference largestDifference(const QImage& a, const QImage& b, qreal coreRadius) {
    Difference d;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (std::hypot(x + 0.5 - kSide / 2.0, y + 0.5 - kSide / 2.0) < coreRadius) continue;
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int here = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                       std::abs(qBlue(p) - qBlue(q))});
            if (here > d.largest) d = Difference{here, QPoint(x, y)};
        }
    }
    return d;
}

QImage shown(GlowLayer* glow) {
    return glow->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

struct GlowCase {
    const char* name;
    QColor colour;
    qreal v;
};

class GlowLayerLooks : public ::testing::TestWithParam<GlowCase> {};

TEST_P(GlowLayerLooks, AsAPainterDrawsTheSoftCircleScaledAndFaded) {
    GlowOverAPage page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    page.glow->setGlow(GetParam().colour, GetParam().v);
    const QImage image = shown(page.glow);
    saveScreenshot(page.glow, QStringLiteral("glow_layer_%1").arg(QLatin1String(GetParam().name)));

    // The same pixels but for rounding: the painter rounds in its gradient's table of colours, in
    // the opacity and in the blend, a level each.
    const Difference d = largestDifference(image, expectedGlow(page, GetParam().colour, GetParam().v), 31);
    EXPECT_LE(d.largest, 3) << "at " << d.at.x() << "," << d.at.y();
    // The core lies on top, whole.
    EXPECT_EQ(image.pixelColor(kSide / 2, kSide / 2), kCore);
    EXPECT_EQ(image.pixelColor(kSide / 2 + 28, kSide / 2), kCore);
}

INSTANTIATE_TEST_SUITE_P(Cases, GlowLayerLooks,
                         ::testing::Values(GlowCase{"pale_start", QColor(0xE8, 0xF5, 0xE9), 0},
                                           GlowCase{"pale_middle", QColor(0xE8, 0xF5, 0xE9), 0.37},
                                           GlowCase{"strong_end", QColor(0x98, 0xD9, 0xA5), 1},
                                           GlowCase{"strong_late", QColor(0x98, 0xD9, 0xA5), 0.9}),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame after another: what the first drew and the second no longer covers must not linger.
struct FrameAfterFrame {
    const char* name;
    qreal coreBefore, vBefore;
    qreal coreAfter, vAfter;
};

class GlowLayerNextFrame : public ::testing::TestWithParam<FrameAfterFrame> {};

TEST_P(GlowLayerNextFrame, ShowsOnlyTheGlowOfThisFrame) {
    const FrameAfterFrame& c = GetParam();
    GlowOverAPage page;
    page.coreDiameter = c.coreBefore;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QColor strong(0x98, 0xD9, 0xA5);
    page.glow->setGlow(strong, 0.2);
    shown(page.glow);
    page.glow->setGlow(strong, c.vBefore);
    shown(page.glow);

    page.coreDiameter = c.coreAfter;
    page.glow->setGlow(strong, c.vAfter);
    const Difference d = largestDifference(shown(page.glow), expectedGlow(page, strong, c.vAfter), 31);
    EXPECT_LE(d.largest, 3) << "at " << d.at.x() << "," << d.at.y();
}

INSTANTIATE_TEST_SUITE_P(Cases, GlowLayerNextFrame,
                         ::testing::Values(
                             // The middle, under a large core, is not drawn; the core then shrinks at the
                             // same v, as while it moves to a new scale.
                             FrameAfterFrame{"CoreShrinks", 140, 0.6, 60, 0.6},
                             // The loop starts again: the circle jumps from its largest to its smallest.
                             FrameAfterFrame{"LoopRestarts", 60, 0.98, 60, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GlowLayer, FollowsWhatLiesBehindWhenTheWindowChanges) {
    GlowOverAPage page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QColor pale(0xE8, 0xF5, 0xE9);
    page.glow->setGlow(pale, 0.5);
    shown(page.glow);

    // Moved to the right: the page's green now lies behind most of the square.
    page.resize(kSide + 200, kSide + 40);
    page.glow->move(page.width() / 2 - 20, 20);
    const QImage image = shown(page.glow);
    // The square's corners lie outside the circle: the page itself shows there, on each side of
    // its middle.
    EXPECT_EQ(image.pixelColor(1, 1), kLeft);
    EXPECT_EQ(image.pixelColor(kSide - 2, 1), kRight);
}

}  // namespace
