// The log view keeps its text as UTF-8 and lays out UTF-16: colours, selections and copies must
// fall on whole characters, and bytes that are not UTF-8 must cost only themselves.
#include "app/components/log_text_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/screenshot.h"

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.left(200).toStdString() << '"';
}

namespace {

constexpr int kPadding = 8;  // the view's margin around its text

class LogTextViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view_.resize(420, 400);
        view_.show();
    }
    // The middle of line `row` on screen, `prefix` (of that line) from its left end.
    QPoint at(qsizetype row, const QString& prefix) const {
        const QFontMetricsF metrics(view_.font());
        const int x = kPadding + qRound(metrics.horizontalAdvance(prefix)) + 1;
        const int lineHeight = view_.fontMetrics().lineSpacing();
        const int y = kPadding + int(row - view_.firstVisibleLine()) * lineHeight + lineHeight / 2;
        return {x, y};
    }
    void drag(const QPoint& from, const QPoint& to) {
        QTest::mousePress(view_.viewport(), Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), view_.viewport()->mapToGlobal(QPointF(to)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view_.viewport(), &move);
        QTest::mouseRelease(view_.viewport(), Qt::LeftButton, {}, to);
    }
    QString copied() {
        QTest::keyClick(&view_, Qt::Key_C, Qt::ControlModifier);
        return QGuiApplication::clipboard()->text();
    }
    // Where each character of line `row` starts in text(), as the view decodes it.
    qsizetype lineStart(qsizetype row) const {
        qsizetype start = 0;
        for (qsizetype i = 0; i < row; ++i) start = view_.text().indexOf('\n', start) + 1;
        return start;
    }

    LogTextView view_;
};

// How the ink in one character's cell looks: in the red of the runs below, or the default black.
struct Ink {
    int red = 0;
    int dark = 0;
};
Ink inkIn(const QImage& image, const QRect& cell) {
    Ink ink;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int high = std::max({c.red(), c.green(), c.blue()});
            const int low = std::min({c.red(), c.green(), c.blue()});
            if (c.red() - std::max(c.green(), c.blue()) > 80) ++ink.red;
            if (high < 140 && high - low < 40) ++ink.dark;
        }
    }
    return ink;
}

// A character shows the colour of its first byte, also where an escape sequence or the split of a
// long run falls inside its bytes; no character is cut into U+FFFD.
TEST_F(LogTextViewTest, ColoursFallOnWholeCharacters) {
    struct Line {
        QByteArray bytes;  // as a file holds it, with its line break
        QString shown;
        const char* colours;  // per character of `shown`: r red, d default, - not checked
    };
    const QByteArray longRed = "\x1b[31m" + QByteArray(4093, 'x') + "\n";  // the run goes on below
    const std::vector<Line> lines = {
        {"\xe4\xb8\x1b[31m\xad\xe6\x96\x87\x1b[0m!\n", QStringLiteral("中文!"), "drd"},
        {"[I] \xe5\xbc\x80\xe5\xa7\x8b \x1b[38;5;196mFATAL \xe5\xa4\xb1\xe8\xb4\xa5\x1b[0m ok\n",
         QStringLiteral("[I] 开始 FATAL 失败 ok"), "ddd dd rrrrr rr dd"},
        {longRed, QString(4093, 'x'), "rrrrrrrrrr"},
        // The run's first piece ends after the first byte of 中.
        {"中文字符\x1b[0m 默认\n", QStringLiteral("中文字符 默认"), "rrrr dd"},
    };
    QByteArray text;
    for (const Line& line : lines) text += line.bytes;
    view_.setText(text);
    ASSERT_EQ(view_.lineCount(), qsizetype(lines.size()) + 1);
    const QImage shown = view_.viewport()->grab().toImage();
    const QFontMetricsF metrics(view_.font());
    for (qsizetype row = 0; row < qsizetype(lines.size()); ++row) {
        const Line& line = lines[size_t(row)];
        ASSERT_EQ(view_.line(row), line.shown) << row;
        qsizetype byte = lineStart(row);
        for (qsizetype i = 0; line.colours[i] != '\0'; ++i) {
            const QString character = line.shown.mid(i, 1);
            const char expected = line.colours[i];
            SCOPED_TRACE(
                QStringLiteral("line %1, character %2 '%3'").arg(row).arg(i).arg(character).toStdString());
            if (expected != '-' && expected != ' ') {
                EXPECT_EQ(view_.colourAt(byte).isValid(), expected == 'r') << "at its first byte";
                const QPoint origin = at(row, line.shown.left(i));
                const int lineHeight = view_.fontMetrics().lineSpacing();
                const QRect cell(origin.x(), kPadding + int(row) * lineHeight,
                                 qMax(1, qRound(metrics.horizontalAdvance(character)) - 2), lineHeight);
                const Ink ink = inkIn(shown, cell);
                if (expected == 'r') {
                    EXPECT_GT(ink.red, 0);
                    EXPECT_EQ(ink.dark, 0);
                } else {
                    EXPECT_GT(ink.dark, 0);
                    EXPECT_EQ(ink.red, 0);
                }
            }
            byte += character.toUtf8().size();
        }
    }
    saveScreenshot(&view_, "log_text_view_colours");
}

// A mouse selection on a line of Chinese, ASCII and a character outside the basic plane copies
// exactly the characters between the two points; lines on both sides of the view's sparse line
// index are found by a double click.
TEST_F(LogTextViewTest, MixedLineSelectedByMouseCopiesExactly) {
    const QString mixed = QStringLiteral("[I] 开始连接VPN 成功 ok 😀 end");
    QByteArray text;
    for (int i = 0; i < 120; ++i)
        text += i == 17 ? mixed.toUtf8() + "\r\n" : QStringLiteral("第%1行 line %1\n").arg(i).toUtf8();
    view_.resize(420, 760);
    view_.setText(text);
    ASSERT_EQ(view_.lineCount(), 121);
    view_.verticalScrollBar()->setValue(12);
    ASSERT_EQ(view_.firstVisibleLine(), 12);
    ASSERT_GE(view_.verticalScrollBar()->pageStep(), 48 - 12 + 1) << "the rows below are on screen";

    drag(at(17, QStringLiteral("[I] 开")), at(17, QStringLiteral("[I] 开始连接VPN 成")));
    EXPECT_EQ(view_.selectedText(), QStringLiteral("始连接VPN 成"));
    EXPECT_EQ(copied(), QStringLiteral("始连接VPN 成"));
    QTest::mouseClick(view_.viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      at(17, QStringLiteral("[I] 开始连接VPN 成功 ok 😀")));
    EXPECT_EQ(copied(), QStringLiteral("始连接VPN 成功 ok 😀"));
    saveScreenshot(&view_, "log_text_view_mixed_selection");

    for (const qsizetype row : {12, 15, 16, 17, 18, 31, 32, 47, 48}) {
        QTest::mouseDClick(view_.viewport(), Qt::LeftButton, {}, at(row, QStringLiteral("第")));
        const QString expected = row == 17 ? mixed : QStringLiteral("第%1行 line %1").arg(row);
        EXPECT_EQ(view_.line(row), expected);
        EXPECT_EQ(view_.selectedText(), expected) << row;
        EXPECT_EQ(copied(), expected) << row;
    }
}

// Bytes that are not UTF-8 show as U+FFFD, one each, as a decoder makes them, and the text after
// them is shown and copied whole.
TEST_F(LogTextViewTest, InvalidBytesShowAsReplacementAndKeepTheRest) {
    const QByteArray text =
        "ok \xff \xe5\x9d\x8f \xe6\x96 end\r\n"
        "next \xe8\xa1\x8c \xf0\x9f\x98\x80\n"
        "\xed\xa0\x80 surrogate\n"
        "\xef\xbb\xbf"
        "bom";
    view_.setText(text);
    const QString lines[] = {QStringLiteral("ok \uFFFD 坏 \uFFFD\uFFFD end"), QStringLiteral("next 行 😀"),
                             QStringLiteral("\uFFFD\uFFFD\uFFFD surrogate"), QStringLiteral("\uFEFFbom")};
    ASSERT_EQ(view_.lineCount(), 4);

    // "end" is drawn after the replacement characters.
    const QImage shown = view_.viewport()->grab().toImage();
    const QFontMetricsF metrics(view_.font());
    const QPoint end = at(0, lines[0].left(lines[0].size() - 3));
    const QRect endCell(end.x(), kPadding, qRound(metrics.horizontalAdvance(QStringLiteral("end"))) - 2,
                        view_.fontMetrics().lineSpacing());
    EXPECT_GT(inkIn(shown, endCell).dark, 0);
    saveScreenshot(&view_, "log_text_view_invalid_bytes");

    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(view_.line(row), lines[row]) << row;
        QTest::mouseDClick(view_.viewport(), Qt::LeftButton, {}, at(row, QStringLiteral("o")));
        EXPECT_EQ(copied(), lines[row]) << row;
    }
    QTest::keyClick(&view_, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(copied(), lines[0] + "\r\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3]);
}

}  // namespace

// The colour each form of sequence leaves on the character after it.
TEST(LogTextViewColours, EachSequenceFormGivesItsColour) {
    struct Case {
        const char* sequence;
        QColor colour;  // invalid: the default
    };
    const Case cases[] = {
        {"\x1b[31m", QColor(0xcd, 0x00, 0x00)},
        {"\x1b[92m", QColor(0x00, 0xff, 0x00)},
        {"\x1b[1;34m", QColor(0x00, 0x00, 0xee)},
        {"\x1b[38;5;208m", QColor(255, 135, 0)},
        {"\x1b[38;5;244m", QColor(128, 128, 128)},
        {"\x1b[38;2;1;2;3m", QColor(1, 2, 3)},
        {"\x1b[38;2;300;20;30m", QColor(300 & 0xff, 20, 30)},
        {"\x1b[31;39m", QColor()},
        {"\x1b[31;0m", QColor()},
        {"\x1b[38;5;256m", QColor()},
        {"\x1b[38;5;<;31m", QColor(0xcd, 0x00, 0x00)},
        {"\x1b[m", QColor()},
    };
    LogTextView view;
    for (const Case& c : cases) {
        view.setText(QByteArray(c.sequence) + "A\n");
        ASSERT_EQ(view.text(), QByteArray("A\n")) << c.sequence + 1;
        EXPECT_EQ(view.colourAt(0), c.colour) << c.sequence + 1;
    }
}
