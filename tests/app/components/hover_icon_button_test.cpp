// SettingsIcon and SiteSelectIcon share their behaviour through HoverIconButton.
#include <QPainter>
#include <QTest>
#include <memory>

#include <gmock/gmock.h>

#include "app/components/settings_icon.h"
#include "app/components/site_select_icon.h"
#include "app/components/vector_icon.h"
#include "tests/support/screenshot.h"

namespace {

// One row of the table below. The button is made through a function that returns the base class,
// so a single test body can drive both icons; iconColor is what the button must report and draw,
// which can differ from the colour its constructor was given.
struct ButtonCase {
    const char* name;
    std::function<HoverIconButton*(std::function<void()>, QWidget*)> make;
    QString icon;
    QColor iconColor;  // as drawn
    QColor hoverColor;
    QColor background;  // of the test's window, so that a white icon can be seen
};

class HoverIconButtons : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(HoverIconButtons, HoverBackgroundHandCursorAndTap) {
    const ButtonCase& c = GetParam();
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, c.background);
    window.setPalette(palette);
    window.resize(120, 60);
    int taps = 0;
    HoverIconButton* button = c.make([&] { ++taps; }, &window);
    button->move(40, 10);
    window.show();

    EXPECT_EQ(button->iconName(), c.icon);
    EXPECT_EQ(button->iconColor(), c.iconColor);
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(button->isHovered());
    // The grab below is of the whole window, so the button's point (3, 3) is mapped first: with
    // the button at (40, 10) it is (43, 13), near the corner and clear of the area searched for
    // the icon.
    const QPoint corner = button->mapTo(&window, QPoint(3, 3));
    EXPECT_EQ(window.grab().toImage().pixelColor(corner), c.background) << "transparent until hovered";

    // The event is built and sent by hand, so the outcome does not rest on where the real pointer
    // is; sendEvent delivers it before returning, and the state can be checked on the next line.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_TRUE(button->isHovered());
    const QImage hovered = window.grab().toImage();
    // Both hover colours are translucent, so the result is a blend and is compared only for being
    // different: black at alpha 0x1F over white gives a grey of about 224.
    EXPECT_NE(hovered.pixelColor(corner), c.background) << "hover colour fills the square";
    saveScreenshot(&window, QStringLiteral("%1_hovered").arg(QLatin1String(c.name)));

    // The icon is drawn in its colour somewhere in the middle.
    bool iconSeen = false;
    // Searches x and y from 12 to 27 and stops at the first hit. The colour must match exactly,
    // which takes a pixel the icon covers fully, as an edge pixel is blended with the hover
    // background.
    for (int y = 12; y < 28 && !iconSeen; ++y)
        for (int x = 12; x < 28 && !iconSeen; ++x)
            iconSeen = hovered.pixelColor(button->mapTo(&window, QPoint(x, y))) == c.iconColor;
    EXPECT_TRUE(iconSeen);

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_FALSE(button->isHovered());
    EXPECT_EQ(window.grab().toImage().pixelColor(corner), c.background);
    saveScreenshot(&window, QStringLiteral("%1_plain").arg(QLatin1String(c.name)));

    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::RightButton);
    EXPECT_EQ(taps, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Both, HoverIconButtons,
    ::testing::Values(ButtonCase{"settings_icon",
                                 [](std::function<void()> tap, QWidget* parent) -> HoverIconButton* {
                                     return new SettingsIcon(std::move(tap), QColor(0x42, 0x42, 0x42),
                                                             QColor(0, 0, 0, 0x1F), parent);
                                 },
                                 QStringLiteral("gear"), QColor(0x42, 0x42, 0x42), QColor(0, 0, 0, 0x1F),
                                 QColor(Qt::white)},
                      ButtonCase{"site_select_icon",
                                 [](std::function<void()> tap, QWidget* parent) -> HoverIconButton* {
                                     // The icon colour asked for is ignored: the globe is always white.
                                     return new SiteSelectIcon(std::move(tap), QColor(Qt::red),
                                                               QColor(255, 255, 255, 0x33), parent);
                                 },
                                 QStringLiteral("globe"), QColor(Qt::white), QColor(255, 255, 255, 0x33),
                                 QColor(0x2E, 0x7D, 0x32)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HoverIconButton, IconsStaySharpWhenScaled) {
    // Drawn from their vector form at the device's size, the icons keep edges about one device
    // pixel wide: the share of half-covered pixels falls as the scale grows (an enlarged bitmap
    // would keep it).
    const auto edgeShare = [](const char* name, qreal dpr) {
        QImage image(qRound(24 * dpr), qRound(24 * dpr), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter p(&image);
        VectorIcon::paint(p, QString::fromLatin1(name), QRectF(0, 0, 24, 24), Qt::black);
        p.end();
        int covered = 0, partial = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int a = qAlpha(image.pixel(x, y));
                covered += a > 0;
                partial += a > 0 && a < 255;
            }
        // An icon that covers nothing yields 1.0 in place of a division by zero, and that value
        // fails the first check below.
        return covered ? double(partial) / covered : 1.0;
    };
    for (const char* name : {"gear", "globe", "power", "check_circle", "warning", "chevron_right", "refresh",
                             "arrow_up", "arrow_down"}) {
        const double at1 = edgeShare(name, 1), at3 = edgeShare(name, 3);
        EXPECT_LT(at1, 1.0) << name << " draws nothing";
        // Edge pixels grow with the scale and the covered area with its square, so the share
        // should fall to about a third at dpr 3. A disc of radius 10 has roughly 63 edge pixels in
        // 314, or 0.2; at radius 30 it is 188 in 2827, or 0.07. The factor 0.6 leaves room for
        // thin shapes and rounding.
        EXPECT_LT(at3, at1 * 0.6) << name;
    }
}

}  // namespace
