#include "app/components/short_message.h"

#include <QTest>

#include <gmock/gmock.h>

#include "tests/support/screenshot.h"

namespace {
using namespace std::chrono_literals;

TEST(ShortMessage, NewerMessageReplacesTheShownOneAndEndsAfterItsDuration) {
    QWidget window;
    window.resize(420, 300);
    window.show();
    ShortMessage::show(&window, QStringLiteral("first"), ShortMessage::Kind::plain, 10s);
    ShortMessage::show(&window, QStringLiteral("设置保存成功"), ShortMessage::Kind::success, 50ms);
    ASSERT_NE(ShortMessage::current(&window), nullptr);
    EXPECT_EQ(ShortMessage::current(&window)->text(), QStringLiteral("设置保存成功"));
    saveScreenshot(&window, QStringLiteral("short_message_success"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.findChildren<ShortMessage*>().size(), 1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return window.findChildren<ShortMessage*>().isEmpty();
        },
        2000));
}

TEST(ShortMessage, KindsUseTheirColoursAndSitAtTheBottom) {
    QWidget window;
    window.resize(420, 300);
    window.show();
    struct Case {
        ShortMessage::Kind kind;
        QColor colour;
    };
    for (const Case& c : {Case{ShortMessage::Kind::success, QColor(0x4C, 0xAF, 0x50)},
                          Case{ShortMessage::Kind::error, QColor(0xF4, 0x43, 0x36)}}) {
        auto* message = ShortMessage::show(&window, QStringLiteral("text"), c.kind, 1s);
        EXPECT_EQ(message->background(), c.colour);
        EXPECT_EQ(message->geometry().bottom(), window.height() - 1 - 12);
        EXPECT_EQ(window.grab().toImage().pixelColor(message->geometry().center() + QPoint(150, 0)),
                  c.colour);
    }
}

}  // namespace
