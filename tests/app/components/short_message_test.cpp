/*
 * Shows messages over a bare window and checks what a user would see: a new message takes the
 * place of the one on screen, goes away after its duration, has the background of its kind and
 * keeps a fixed gap to the window's bottom edge. Long texts are cut to a bounded number of lines
 * while text() still returns the whole string. Removed messages are deleted later, so the first
 * test flushes those deletions before it counts the window's children.
 */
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
    // The first message was given 10 s and this wait ends after 2 s, so an empty list shows that
    // the first was removed by its replacement and the second by its own 50 ms.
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
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1: in a window 300
        // high the last row is 299, and a gap of 12 puts the message's bottom at 287.
        EXPECT_EQ(message->geometry().bottom(), window.height() - 1 - 12);
        // Samples 150 pixels right of the centre, so that the short text does not cover the
        // background being checked.
        EXPECT_EQ(window.grab().toImage().pixelColor(message->geometry().center() + QPoint(150, 0)),
                  c.colour);
    }
}

TEST(ShortMessage, LongTextsAreBoundedToAFewLinesAndKeepTheirBeginning) {
    QWidget window;
    window.resize(420, 768);
    window.show();
    // The English part alone is 73 characters repeated 40 times, 2920 in all, so the text has to
    // be cut.
    const QString serverSays =
        QStringLiteral("保存设置失败: HTTP请求失败: 服务器返回状态码 502: ") +
        QStringLiteral("upstream gateway reported an error while contacting the account backend; ")
            .repeated(40);
    struct Case {
        const char* name;
        QString text;
        int lines;
        bool elided;
    };
    for (const Case& c :
         {Case{"short", QStringLiteral("设置保存成功"), 1, false},
          Case{"two lines", QStringLiteral("导入失败: ") + QStringLiteral("word ").repeated(15), 2, false},
          Case{"line breaks", QStringLiteral("第一行\n第二行"), 2, false},
          Case{"server message", serverSays, ShortMessage::kMaxLines, true},
          Case{"one long word", QStringLiteral("导入失败: ") + QString(5000, QLatin1Char('A')),
               ShortMessage::kMaxLines, true}}) {
        auto* message = ShortMessage::show(&window, c.text, ShortMessage::Kind::error, 10s);
        const QRect shown = message->geometry();
        EXPECT_GE(shown.top(), window.height() / 2) << c.name << ": taller than half the window";
        EXPECT_EQ(shown.bottom(), window.height() - 1 - 12) << c.name;
        EXPECT_EQ(message->text(), c.text) << c.name << ": the whole text stays readable for assistive tools";
        const QStringList lines = message->shownLines();
        EXPECT_EQ(lines.size(), c.lines) << c.name;
        ASSERT_FALSE(lines.isEmpty()) << c.name;
        EXPECT_TRUE(c.text.startsWith(lines.first())) << c.name << ": " << lines.first().toStdString();
        // An ellipsis (U+2026) must end the last line exactly when text was cut; a text that fits
        // must not have one.
        EXPECT_EQ(lines.last().endsWith(QChar(0x2026)), c.elided)
            << c.name << ": " << lines.last().toStdString();
        for (const QString& line : lines) {
            EXPECT_LE(message->fontMetrics().horizontalAdvance(line), shown.width() - 28) << c.name;
        }
        if (std::string_view(c.name) == "server message")
            saveScreenshot(&window, QStringLiteral("short_message_long"));
    }
}

}  // namespace
