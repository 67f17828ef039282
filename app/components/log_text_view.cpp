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
constexpr char16_t kEscape = 0x1b;

// The xterm colour of a 256-colour index (ESC [ 38;5;N m).
QRgb xtermColour(int index) {
    static constexpr QRgb kSixteen[16] = {0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd,
                                          0x00cdcd, 0xe5e5e5, 0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00,
                                          0x0000ff, 0xff00ff, 0x00ffff, 0xffffff};
    if (index < 16) return 0xff000000 | kSixteen[index];
    if (index < 232) {
        static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
        const int cube = index - 16;
        return qRgb(kLevels[cube / 36], kLevels[cube / 6 % 6], kLevels[cube % 6]);
    }
    const int grey = 8 + (index - 232) * 10;
    return qRgb(grey, grey, grey);
}

// The foreground a select-graphic-rendition sequence's parameters leave, starting from
// `current` (0 is the default colour).
QRgb foregroundAfter(QStringView parameters, QRgb current) {
    const QList<QStringView> parts = parameters.split(u';');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        const int code = parts[i].isEmpty() ? 0 : parts[i].toInt(&ok);
        if (!parts[i].isEmpty() && !ok) continue;
        if (code == 0 || code == 39) {
            current = 0;
        } else if (code >= 30 && code <= 37) {
            current = xtermColour(code - 30);
        } else if (code >= 90 && code <= 97) {
            current = xtermColour(code - 90 + 8);
        } else if (code == 38 && i + 2 < parts.size() && parts[i + 1] == u"5") {
            const int index = parts[i + 2].toInt(&ok);
            if (ok && index >= 0 && index < 256) current = xtermColour(index);
            i += 2;
        } else if (code == 38 && i + 4 < parts.size() && parts[i + 1] == u"2") {
            current =
                qRgb(parts[i + 2].toInt() & 0xff, parts[i + 3].toInt() & 0xff, parts[i + 4].toInt() & 0xff);
            i += 4;
        }
    }
    return current;
}
}  // namespace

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
    takeOutEscapes();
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

// Compacts the text in place (a reading can be hundreds of MB) and keeps the runs of colour
// the sequences set; any other control sequence (ESC [ ... final byte) and a lone ESC go too.
void LogTextView::takeOutEscapes() {
    colours_.clear();
    qsizetype read = text_.indexOf(QChar(kEscape));
    if (read < 0) return;
    QChar* data = text_.data();
    const qsizetype size = text_.size();
    qsizetype write = read;
    QRgb colour = 0;
    qsizetype runStart = 0;
    const auto closeRun = [&] {
        if (colour != 0 && write > runStart) colours_.push_back({runStart, write - runStart, colour});
    };
    while (read < size) {
        if (data[read].unicode() != kEscape) {
            data[write++] = data[read++];
            continue;
        }
        // ESC [, parameter and intermediate bytes, one final byte; anything else is not a
        // sequence, and only its ESC goes.
        qsizetype end = read + 1;
        if (end < size && data[end] == QLatin1Char('[')) {
            qsizetype at = end + 1;
            while (at < size && data[at].unicode() >= 0x20 && data[at].unicode() <= 0x3f) ++at;
            if (at < size && data[at].unicode() >= 0x40 && data[at].unicode() <= 0x7e) {
                if (data[at] == QLatin1Char('m')) {
                    const QRgb next = foregroundAfter(QStringView(data + read + 2, at - read - 2), colour);
                    if (next != colour) {
                        closeRun();
                        colour = next;
                        runStart = write;
                    }
                }
                end = at + 1;
            }
        }
        read = end;
    }
    closeRun();
    text_.truncate(write);
    colours_.shrink_to_fit();
}

QColor LogTextView::colourAt(qsizetype position) const {
    const auto it = std::upper_bound(colours_.begin(), colours_.end(), position,
                                     [](qsizetype at, const ColourRun& run) { return at < run.start; });
    if (it == colours_.begin()) return {};
    const ColourRun& run = *(it - 1);
    return position < run.start + run.length ? QColor::fromRgb(run.colour) : QColor();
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
        // The colour runs that reach into the drawn part, then the selection over them.
        auto run = std::upper_bound(colours_.begin(), colours_.end(), start,
                                    [](qsizetype at, const ColourRun& r) { return at < r.start; });
        if (run != colours_.begin()) --run;
        for (; run != colours_.end() && run->start < start + part.size(); ++run) {
            const qsizetype from = std::max(run->start, start);
            const qsizetype to = std::min(run->start + run->length, start + part.size());
            if (to <= from) continue;
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(from - start);
            range.length = static_cast<int>(to - from);
            range.format.setForeground(QColor::fromRgb(run->colour));
            selection.append(range);
        }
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
