#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QByteArrayView>
#include <QCache>
#include <QColor>
#include <QString>
#include <QTextLayout>
#include <vector>

// A read-only view of a large text (hundreds of MB of logs): it keeps the text once, as UTF-8,
// with a sparse index of where lines start, and decodes and lays out only the lines on screen,
// so showing, scrolling and copying stay fast and the text costs about its size in memory. Lines
// are not wrapped; bytes that are not UTF-8 show as U+FFFD. The terminal colour sequences the log
// files carry (ESC [ ... m) are taken out of the text and shown as the colour of what they mark.
// Selection by mouse (drag, shift-click) or Ctrl+A; Ctrl+C and the context menu copy the
// selection as plain text. UI thread only.
class LogTextView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogTextView(QWidget* parent = nullptr);

    // Shows the UTF-8 `text` from its first line, without a selection, less its escape sequences.
    // The text is taken over and compacted in place, not copied.
    void setText(QByteArray text);
    // What is shown, as UTF-8: the text without escape sequences. Positions are byte offsets in it.
    const QByteArray& text() const { return text_; }
    // The colour a sequence gave the byte at `position` of text(); invalid for the default.
    QColor colourAt(qsizetype position) const;

    qsizetype lineCount() const { return lineCount_; }
    // The line shown at the top.
    qsizetype firstVisibleLine() const;
    // The text of line `index`, without its line break.
    QString line(qsizetype index) const;

    bool hasSelection() const { return anchor_ != cursor_; }
    QString selectedText() const;
    void selectAll();
    void copy() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // A run of bytes in a colour set by an escape sequence, packed: a log has a run or two on
    // many of its lines.
    struct ColourRun {
        quint64 start : 40;   // a byte offset: texts up to 1 TiB
        quint64 length : 12;  // longer runs are split
        quint64 colour : 12;  // index in palette_
    };
    static_assert(sizeof(ColourRun) == 8);
    static constexpr qsizetype kMaxRunLength = (1 << 12) - 1;
    static constexpr size_t kMaxColours = 1 << 12;
    // A line's laid-out part, and where it is in the text: a long line is found once.
    struct LaidOutLine {
        LaidOutLine(const QString& text, const QFont& font) : layout(text, font) {}
        QTextLayout layout;
        qsizetype start = 0;    // in text_
        qsizetype length = 0;   // in bytes, without the line break
        qsizetype drawn = 0;    // the bytes laid out, from start
        qsizetype columns = 0;  // what the viewport showed when it was laid out
    };

    void takeOutEscapes();
    void indexLines();
    qsizetype lineEnd(qsizetype start) const;
    qsizetype lineStart(qsizetype index) const;
    QByteArrayView lineBytes(qsizetype index) const;
    qsizetype visibleColumns() const;
    const LaidOutLine& layoutOf(qsizetype index) const;
    qsizetype positionAt(const QPoint& viewportPoint) const;
    qsizetype lineOf(qsizetype position) const;
    void updateMetrics();
    void updateScrollBars();

    QByteArray text_;
    // The start of every kLinesPerCheckpoint-th line in text_; a line between two is found by
    // scanning for line breaks, so the index costs a fraction of a byte per line.
    static constexpr qsizetype kLinesPerCheckpoint = 16;
    std::vector<qsizetype> checkpoints_;
    qsizetype lineCount_ = 0;
    std::vector<ColourRun> colours_;  // by start, not overlapping
    std::vector<QRgb> palette_;
    qsizetype longestLine_ = 0;  // about, in UTF-16 units
    qsizetype anchor_ = 0;       // byte offsets in text_, on character boundaries
    qsizetype cursor_ = 0;
    int lineHeight_ = 1;
    int charWidth_ = 1;
    int contentWidth_ = 0;
    mutable QCache<qsizetype, LaidOutLine> layouts_{400};  // by line index
};
