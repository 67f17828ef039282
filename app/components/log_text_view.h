#pragma once

#include <QAbstractScrollArea>
#include <QCache>
#include <QColor>
#include <QString>
#include <QTextLayout>
#include <vector>

// A read-only view of a large text (hundreds of MB of logs): it keeps the text once, indexes
// where lines start and lays out only the lines on screen, so showing, scrolling and copying
// stay fast whatever the size. Lines are not wrapped. The terminal colour sequences the log
// files carry (ESC [ ... m) are taken out of the text and shown as the colour of what they
// mark. Selection by mouse (drag, shift-click) or Ctrl+A; Ctrl+C and the context menu copy the
// selection as plain text. UI thread only.
class LogTextView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogTextView(QWidget* parent = nullptr);

    // Shows `text` from its first line, without a selection, less its escape sequences.
    void setText(QString text);
    // What is shown: the text without escape sequences.
    const QString& text() const { return text_; }
    // The colour a sequence gave the character at `position` of text(); invalid for the default.
    QColor colourAt(qsizetype position) const;

    qsizetype lineCount() const { return static_cast<qsizetype>(starts_.size()); }
    // The line shown at the top.
    qsizetype firstVisibleLine() const;
    // The text of line `index`, without its line break.
    QStringView line(qsizetype index) const;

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
    // A run of characters in a colour set by an escape sequence.
    struct ColourRun {
        qsizetype start;
        qsizetype length;
        QRgb colour;
    };
    void takeOutEscapes();
    QStringView drawnPart(qsizetype index) const;
    const QTextLayout& layoutOf(qsizetype index) const;
    qsizetype positionAt(const QPoint& viewportPoint) const;
    qsizetype lineOf(qsizetype position) const;
    void updateMetrics();
    void updateScrollBars();

    QString text_;
    std::vector<qsizetype> starts_;   // start of every line in text_
    std::vector<ColourRun> colours_;  // by start, not overlapping
    qsizetype longestLine_ = 0;       // in UTF-16 units
    qsizetype anchor_ = 0;
    qsizetype cursor_ = 0;
    int lineHeight_ = 1;
    int charWidth_ = 1;
    int contentWidth_ = 0;
    mutable QCache<qsizetype, QTextLayout> layouts_{400};  // by line index
};
