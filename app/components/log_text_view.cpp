#include "app/components/log_text_view.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>

namespace {
constexpr int kPadding = 8;
}

LogTextView::LogTextView(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("logText"));
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!QFontInfo(fixed).fixedPitch()) {  // some platforms answer with their proportional font
        fixed.setFamily(QStringLiteral("monospace"));
        fixed.setStyleHint(QFont::Monospace);
    }
    setFont(fixed);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    setBackgroundRole(QPalette::Base);
    updateMetrics();
    setText(QString());
}

void LogTextView::setText(QString text) {
    text_ = std::move(text);
    layouts_.clear();
    starts_.clear();
    starts_.reserve(static_cast<size_t>(text_.size() / 64 + 1));
    longestLine_ = 0;
    // indexOf(QChar) scans with SIMD; the index is the only per-line memory kept.
    const QStringView all(text_);
    qsizetype start = 0;
    for (;;) {
        starts_.push_back(start);
        const qsizetype end = all.indexOf(QLatin1Char('\n'), start);
        if (end < 0) {
            longestLine_ = std::max(longestLine_, text_.size() - start);
            break;
        }
        longestLine_ = std::max(longestLine_, end - start);
        start = end + 1;
    }
    starts_.shrink_to_fit();
    anchor_ = cursor_ = 0;
    contentWidth_ = static_cast<int>(std::min<qsizetype>(longestLine_ * charWidth_, 1 << 24));
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    updateScrollBars();
    viewport()->update();
}

qsizetype LogTextView::firstVisibleLine() const {
    return verticalScrollBar()->value();
}

QStringView LogTextView::line(qsizetype index) const {
    const qsizetype start = starts_[static_cast<size_t>(index)];
    qsizetype end = index + 1 < lineCount() ? starts_[static_cast<size_t>(index + 1)] - 1 : text_.size();
    if (end > start && text_.at(end - 1) == QLatin1Char('\r')) --end;
    return QStringView(text_).mid(start, end - start);
}

// Only the part of a long line that can reach the viewport is laid out: every character of a
// monospaced font is at least one column wide.
QStringView LogTextView::drawnPart(qsizetype index) const {
    const qsizetype columns = (horizontalScrollBar()->value() + viewport()->width()) / charWidth_ + 2;
    return line(index).left(columns);
}

// Shaping is most of a frame's cost; a scroll by a few lines reuses the lines still shown.
const QTextLayout& LogTextView::layoutOf(qsizetype index) const {
    const QStringView part = drawnPart(index);
    if (QTextLayout* cached = layouts_.object(index); cached && cached->text().size() == part.size()) {
        return *cached;
    }
    auto* layout = new QTextLayout(part.toString(), font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid()) line.setPosition(QPointF(0, 0));
    layout->endLayout();
    layouts_.insert(index, layout);
    return *layout;
}

QString LogTextView::selectedText() const {
    const qsizetype from = std::min(anchor_, cursor_);
    const qsizetype to = std::max(anchor_, cursor_);
    // The whole text is shared, not copied.
    return from == 0 && to == text_.size() ? text_ : text_.mid(from, to - from);
}

void LogTextView::selectAll() {
    anchor_ = 0;
    cursor_ = text_.size();
    viewport()->update();
}

void LogTextView::copy() const {
    if (hasSelection()) QGuiApplication::clipboard()->setText(selectedText());
}

qsizetype LogTextView::lineOf(qsizetype position) const {
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), position);
    return static_cast<qsizetype>(it - starts_.begin()) - 1;
}

qsizetype LogTextView::positionAt(const QPoint& point) const {
    const qsizetype row = firstVisibleLine() + std::max(0, point.y() - kPadding) / lineHeight_;
    const qsizetype index = std::clamp<qsizetype>(row, 0, lineCount() - 1);
    const QStringView part = drawnPart(index);
    const QTextLayout& layout = layoutOf(index);
    const qreal x = point.x() - kPadding + horizontalScrollBar()->value();
    const int column = layout.lineCount() > 0 ? layout.lineAt(0).xToCursor(x) : 0;
    return starts_[static_cast<size_t>(index)] + std::clamp<qsizetype>(column, 0, part.size());
}

void LogTextView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const qsizetype first = firstVisibleLine();
    const qsizetype rows = viewport()->height() / lineHeight_ + 2;
    const qsizetype last = std::min(lineCount(), first + rows);
    const qsizetype selFrom = std::min(anchor_, cursor_);
    const qsizetype selTo = std::max(anchor_, cursor_);
    const int x = kPadding - horizontalScrollBar()->value();
    int widest = contentWidth_;
    for (qsizetype i = first; i < last; ++i) {
        const QStringView part = drawnPart(i);
        const qsizetype start = starts_[static_cast<size_t>(i)];
        const int y = kPadding + static_cast<int>(i - first) * lineHeight_;
        const QTextLayout& layout = layoutOf(i);
        QList<QTextLayout::FormatRange> selection;
        if (selFrom < start + part.size() && selTo > start) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(std::max<qsizetype>(selFrom - start, 0));
            range.length = static_cast<int>(std::min<qsizetype>(selTo - start, part.size()) - range.start);
            range.format.setBackground(palette().brush(QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::HighlightedText));
            selection.append(range);
        }
        layout.draw(&p, QPointF(x, y), selection);
        // The selection runs on past the end of this line: mark its line break.
        if (selFrom <= start + line(i).size() && selTo > start + line(i).size() && i + 1 < lineCount()) {
            const qreal end = layout.lineCount() > 0 ? layout.lineAt(0).naturalTextWidth() : 0;
            p.fillRect(QRectF(x + end, y, charWidth_, lineHeight_), palette().brush(QPalette::Highlight));
        }
        // Wide characters make a line wider than its length suggests; widen the range as seen.
        if (part.size() == line(i).size() && layout.lineCount() > 0) {
            widest = std::max(widest, static_cast<int>(layout.lineAt(0).naturalTextWidth()) + charWidth_);
        }
    }
    if (widest != contentWidth_) {
        contentWidth_ = widest;
        updateScrollBars();
    }
}

void LogTextView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void LogTextView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        layouts_.clear();
        updateMetrics();
        updateScrollBars();
    }
}

void LogTextView::updateMetrics() {
    const QFontMetrics metrics(font());
    lineHeight_ = std::max(1, metrics.lineSpacing());
    charWidth_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
}

void LogTextView::updateScrollBars() {
    const int visibleRows = std::max(1, (viewport()->height() - kPadding) / lineHeight_);
    const qsizetype maxFirst = std::max<qsizetype>(0, lineCount() - visibleRows);
    verticalScrollBar()->setRange(0, static_cast<int>(std::min<qsizetype>(maxFirst, INT_MAX)));
    verticalScrollBar()->setPageStep(visibleRows);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth_ + 2 * kPadding - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(charWidth_);
}

void LogTextView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    const qsizetype position = positionAt(event->position().toPoint());
    if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = position;
    cursor_ = position;
    viewport()->update();
}

void LogTextView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return QAbstractScrollArea::mouseMoveEvent(event);
    const QPoint point = event->position().toPoint();
    // Dragging past the top or bottom edge scrolls on.
    if (point.y() < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    if (point.y() > viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    cursor_ = positionAt(point);
    viewport()->update();
}

void LogTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || lineCount() == 0) return;
    // A double click selects the whole line: a log entry is one line.
    const qsizetype index = lineOf(positionAt(event->position().toPoint()));
    anchor_ = starts_[static_cast<size_t>(index)];
    cursor_ = anchor_ + line(index).size();
    viewport()->update();
}

void LogTextView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::MoveToStartOfDocument) || event->key() == Qt::Key_Home) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    } else if (event->matches(QKeySequence::MoveToEndOfDocument) || event->key() == Qt::Key_End) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void LogTextView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction = menu.addAction(QStringLiteral("复制"), this, &LogTextView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    QAction* selectAllAction = menu.addAction(QStringLiteral("全选"), this, &LogTextView::selectAll);
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    selectAllAction->setEnabled(!text_.isEmpty());
    menu.exec(event->globalPos());
}
