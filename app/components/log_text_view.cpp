#include "app/components/log_text_view.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QVarLengthArray>
#include <algorithm>
#include <cstring>

namespace {
constexpr int kPadding = 8;
constexpr char kEscape = 0x1b;
constexpr QByteArrayView kByteOrderMark("\xEF\xBB\xBF");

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

// A parameter as a decimal number, as QByteArray::toInt reads one (spaces around it and a sign
// allowed), without its conversion's cost: a log has a sequence or two on most lines.
int parameterValue(QByteArrayView text, bool* ok) {
    while (!text.isEmpty() && text.front() == ' ') text = text.sliced(1);
    while (!text.isEmpty() && text.back() == ' ') text.chop(1);
    bool negative = false;
    if (!text.isEmpty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text = text.sliced(1);
    }
    *ok = !text.isEmpty() && text.size() <= 9;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') *ok = false;
        value = value * 10 + (c - '0');
    }
    if (!*ok) return 0;
    return negative ? -value : value;
}

// The foreground a select-graphic-rendition sequence's parameters leave, starting from
// `current` (0 is the default colour).
QRgb foregroundAfter(QByteArrayView parameters, QRgb current) {
    QVarLengthArray<QByteArrayView, 8> parts;
    for (qsizetype from = 0;;) {
        const qsizetype semicolon = parameters.indexOf(';', from);
        if (semicolon < 0) {
            parts.append(parameters.sliced(from));
            break;
        }
        parts.append(parameters.sliced(from, semicolon - from));
        from = semicolon + 1;
    }
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        const int code = parts[i].isEmpty() ? 0 : parameterValue(parts[i], &ok);
        if (!parts[i].isEmpty() && !ok) continue;
        if (code == 0 || code == 39) {
            current = 0;
        } else if (code >= 30 && code <= 37) {
            current = xtermColour(code - 30);
        } else if (code >= 90 && code <= 97) {
            current = xtermColour(code - 90 + 8);
        } else if (code == 38 && i + 2 < parts.size() && parts[i + 1] == QByteArrayView("5")) {
            const int index = parameterValue(parts[i + 2], &ok);
            if (ok && index >= 0 && index < 256) current = xtermColour(index);
            i += 2;
        } else if (code == 38 && i + 4 < parts.size() && parts[i + 1] == QByteArrayView("2")) {
            current = qRgb(parameterValue(parts[i + 2], &ok) & 0xff, parameterValue(parts[i + 3], &ok) & 0xff,
                           parameterValue(parts[i + 4], &ok) & 0xff);
            i += 4;
        }
    }
    return current;
}

// The length in bytes of the character at `p` (`left` bytes on) as QString::fromUtf8 decodes
// it: a well-formed sequence, or a single byte that becomes U+FFFD. `units` gets its UTF-16 size.
int characterAt(const uchar* p, qsizetype left, int& units) {
    units = 1;
    const uchar lead = p[0];
    if (lead < 0x80) return 1;
    int length;
    char32_t least;
    char32_t point;
    if (lead < 0xC2) {
        return 1;
    } else if (lead < 0xE0) {
        length = 2;
        least = 0x80;
        point = lead & 0x1f;
    } else if (lead < 0xF0) {
        length = 3;
        least = 0x800;
        point = lead & 0x0f;
    } else if (lead < 0xF5) {
        length = 4;
        least = 0x10000;
        point = lead & 0x07;
    } else {
        return 1;
    }
    if (left < length) return 1;
    for (int k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 1;
        point = (point << 6) | (p[k] & 0x3f);
    }
    if (point < least || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return 1;
    if (point >= 0x10000) units = 2;
    return length;
}

// Walks UTF-8 bytes a character at a time, counting the UTF-16 units a decoder makes of them;
// the layouts work in those units, the text and its positions in bytes.
class Utf16Counter {
public:
    explicit Utf16Counter(QByteArrayView bytes) : bytes_(bytes) {}
    // The units of the characters that start before byte `offset`; offsets may only grow.
    qsizetype unitsBefore(qsizetype offset) {
        offset = std::min(offset, bytes_.size());
        while (at_ < offset) step();
        return units_;
    }
    // The bytes of the whole characters that make up the first `units` units (or all).
    qsizetype bytesFor(qsizetype units) {
        while (units_ < units && at_ < bytes_.size()) step();
        return at_;
    }

private:
    void step() {
        int units = 1;
        at_ += characterAt(reinterpret_cast<const uchar*>(bytes_.data()) + at_, bytes_.size() - at_, units);
        units_ += units;
    }
    QByteArrayView bytes_;
    qsizetype at_ = 0;
    qsizetype units_ = 0;
};

// About the UTF-16 length of UTF-8 bytes, without decoding: one unit per character, two for one
// outside the basic plane.
qsizetype utf16Length(QByteArrayView bytes) {
    qsizetype units = 0;
    for (const char c : bytes) {
        const auto b = static_cast<uchar>(c);
        units += ((b & 0xC0) != 0x80) + (b >= 0xF0);
    }
    return units;
}

// As QString::fromUtf8, which takes a leading U+FEFF for a byte-order mark and drops it; here it
// is text.
QString decode(QByteArrayView bytes) {
    if (!bytes.startsWith(kByteOrderMark)) return QString::fromUtf8(bytes);
    return QChar(0xFEFF) + QString::fromUtf8(bytes.sliced(kByteOrderMark.size()));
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
    setText(QByteArray());
}

void LogTextView::setText(QByteArray text) {
    text_ = std::move(text);
    takeOutEscapes();
    layouts_.clear();
    indexLines();
    anchor_ = cursor_ = 0;
    contentWidth_ = static_cast<int>(std::min<qsizetype>(longestLine_ * charWidth_, 1 << 24));
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    updateScrollBars();
    viewport()->update();
}

// Compacts the text in place (a reading can be hundreds of MB) and keeps the runs of colour
// the sequences set; any other control sequence (ESC [ ... final byte) and a lone ESC go too.
// All of a sequence's bytes are ASCII, so no UTF-8 character is cut.
void LogTextView::takeOutEscapes() {
    colours_.clear();
    palette_.clear();
    const qsizetype size = text_.size();
    const void* first = std::memchr(text_.constData(), kEscape, static_cast<size_t>(size));
    if (first == nullptr) return;
    qsizetype read = static_cast<const char*>(first) - text_.constData();
    char* data = text_.data();
    qsizetype write = read;
    QRgb colour = 0;
    qsizetype runStart = 0;
    QHash<QRgb, quint64> paletteIndex;
    const auto indexOf = [&](QRgb wanted) -> quint64 {
        if (const auto known = paletteIndex.constFind(wanted); known != paletteIndex.cend()) return *known;
        if (palette_.size() == kMaxColours) {
            // More true colours than a log plausibly holds: the nearest one kept stands in.
            const auto distance = [wanted](QRgb other) {
                const int r = qRed(wanted) - qRed(other);
                const int g = qGreen(wanted) - qGreen(other);
                const int b = qBlue(wanted) - qBlue(other);
                return r * r + g * g + b * b;
            };
            const auto nearest = std::min_element(palette_.begin(), palette_.end(),
                                                  [&](QRgb a, QRgb b) { return distance(a) < distance(b); });
            return paletteIndex[wanted] = static_cast<quint64>(nearest - palette_.begin());
        }
        palette_.push_back(wanted);
        return paletteIndex[wanted] = palette_.size() - 1;
    };
    const auto closeRun = [&] {
        if (colour == 0 || write <= runStart) return;
        const quint64 index = indexOf(colour);
        for (qsizetype at = runStart; at < write; at += kMaxRunLength) {
            const qsizetype piece = std::min(kMaxRunLength, write - at);
            colours_.push_back({static_cast<quint64>(at), static_cast<quint64>(piece), index});
        }
    };
    while (read < size) {
        if (data[read] != kEscape) {
            // The plain bytes up to the next sequence move down in one piece.
            const void* next = std::memchr(data + read, kEscape, static_cast<size_t>(size - read));
            const qsizetype stop = next ? static_cast<const char*>(next) - data : size;
            std::memmove(data + write, data + read, static_cast<size_t>(stop - read));
            write += stop - read;
            read = stop;
            continue;
        }
        // ESC [, parameter and intermediate bytes, one final byte; anything else is not a
        // sequence, and only its ESC goes.
        qsizetype end = read + 1;
        if (end < size && data[end] == '[') {
            qsizetype at = end + 1;
            const auto byteAt = [&](qsizetype i) { return static_cast<uchar>(data[i]); };
            while (at < size && byteAt(at) >= 0x20 && byteAt(at) <= 0x3f) ++at;
            if (at < size && byteAt(at) >= 0x40 && byteAt(at) <= 0x7e) {
                if (data[at] == 'm') {
                    const QRgb next = foregroundAfter(QByteArrayView(data + read + 2, at - read - 2), colour);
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

void LogTextView::indexLines() {
    checkpoints_.clear();
    lineCount_ = 0;
    longestLine_ = 0;
    const qsizetype size = text_.size();
    qsizetype start = 0;
    for (;;) {
        if (lineCount_ % kLinesPerCheckpoint == 0) checkpoints_.push_back(start);
        ++lineCount_;
        const qsizetype end = lineEnd(start);
        // A line's bytes bound its UTF-16 length, so only a line that may be the longest is counted.
        if (end - start > longestLine_) {
            longestLine_ =
                std::max(longestLine_, utf16Length(QByteArrayView(text_.constData() + start, end - start)));
        }
        if (end == size) break;
        start = end + 1;
    }
    checkpoints_.shrink_to_fit();
}

// Where the line starting at `start` ends: its line break, or the end of the text.
qsizetype LogTextView::lineEnd(qsizetype start) const {
    const void* found =
        std::memchr(text_.constData() + start, '\n', static_cast<size_t>(text_.size() - start));
    return found ? static_cast<const char*>(found) - text_.constData() : text_.size();
}

qsizetype LogTextView::lineStart(qsizetype index) const {
    qsizetype at = checkpoints_[static_cast<size_t>(index / kLinesPerCheckpoint)];
    for (qsizetype n = index % kLinesPerCheckpoint; n > 0; --n) at = lineEnd(at) + 1;
    return at;
}

QByteArrayView LogTextView::lineBytes(qsizetype index) const {
    const qsizetype start = lineStart(index);
    qsizetype end = lineEnd(start);
    if (end > start && text_.at(end - 1) == '\r') --end;
    return QByteArrayView(text_.constData() + start, end - start);
}

QColor LogTextView::colourAt(qsizetype position) const {
    const auto it = std::upper_bound(
        colours_.begin(), colours_.end(), position,
        [](qsizetype at, const ColourRun& run) { return at < static_cast<qsizetype>(run.start); });
    if (it == colours_.begin()) return {};
    const ColourRun& run = *(it - 1);
    return position < static_cast<qsizetype>(run.start + run.length) ? QColor::fromRgb(palette_[run.colour])
                                                                     : QColor();
}

qsizetype LogTextView::firstVisibleLine() const {
    return verticalScrollBar()->value();
}

QString LogTextView::line(qsizetype index) const {
    return decode(lineBytes(index));
}

// Only the part of a long line that can reach the viewport is decoded and laid out: every
// character of a monospaced font is at least one column wide.
qsizetype LogTextView::visibleColumns() const {
    return (horizontalScrollBar()->value() + viewport()->width()) / charWidth_ + 2;
}

// Shaping is most of a frame's cost; a scroll by a few lines reuses the lines still shown.
const LogTextView::LaidOutLine& LogTextView::layoutOf(qsizetype index) const {
    const qsizetype columns = visibleColumns();
    LaidOutLine* cached = layouts_.object(index);
    if (cached && cached->columns == columns) return *cached;
    QByteArrayView bytes;
    if (cached) {
        bytes = QByteArrayView(text_.constData() + cached->start, cached->length);
    } else {
        bytes = lineBytes(index);
    }
    const qsizetype drawn = Utf16Counter(bytes).bytesFor(columns);
    if (cached && cached->drawn == drawn) {
        cached->columns = columns;
        return *cached;
    }
    auto* laid = new LaidOutLine(decode(bytes.first(drawn)), font());
    laid->start = bytes.data() - text_.constData();
    laid->length = bytes.size();
    laid->drawn = drawn;
    laid->columns = columns;
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    laid->layout.setTextOption(option);
    laid->layout.setCacheEnabled(true);
    laid->layout.beginLayout();
    QTextLine line = laid->layout.createLine();
    if (line.isValid()) line.setPosition(QPointF(0, 0));
    laid->layout.endLayout();
    layouts_.insert(index, laid);
    return *laid;
}

QString LogTextView::selectedText() const {
    const qsizetype from = std::min(anchor_, cursor_);
    const qsizetype to = std::max(anchor_, cursor_);
    return decode(QByteArrayView(text_).sliced(from, to - from));
}

void LogTextView::selectAll() {
    anchor_ = 0;
    cursor_ = text_.size();
    viewport()->update();
}

// The selection goes to the clipboard as its UTF-8 bytes (the whole text shared, not copied):
// it is decoded only when a program asks for it as text, and X11 hands the bytes on as they are.
void LogTextView::copy() const {
    if (!hasSelection()) return;
    const qsizetype from = std::min(anchor_, cursor_);
    const qsizetype to = std::max(anchor_, cursor_);
    const QByteArray bytes = text_.mid(from, to - from);  // the whole text comes back shared
    if (bytes.startsWith(kByteOrderMark)) {
        QGuiApplication::clipboard()->setText(decode(bytes));  // a reader would drop its U+FEFF
        return;
    }
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/plain"), bytes);
    QGuiApplication::clipboard()->setMimeData(data);
}

qsizetype LogTextView::lineOf(qsizetype position) const {
    const auto checkpoint = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), position) - 1;
    qsizetype index = static_cast<qsizetype>(checkpoint - checkpoints_.begin()) * kLinesPerCheckpoint;
    qsizetype start = *checkpoint;
    while (index + 1 < lineCount_) {
        const qsizetype next = lineEnd(start) + 1;
        if (next > position) break;
        start = next;
        ++index;
    }
    return index;
}

qsizetype LogTextView::positionAt(const QPoint& point) const {
    const qsizetype row = firstVisibleLine() + std::max(0, point.y() - kPadding) / lineHeight_;
    const qsizetype index = std::clamp<qsizetype>(row, 0, lineCount() - 1);
    const LaidOutLine& laid = layoutOf(index);
    const qreal x = point.x() - kPadding + horizontalScrollBar()->value();
    const int column = laid.layout.lineCount() > 0 ? laid.layout.lineAt(0).xToCursor(x) : 0;
    return laid.start +
           Utf16Counter(QByteArrayView(text_.constData() + laid.start, laid.drawn)).bytesFor(column);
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
        const int y = kPadding + static_cast<int>(i - first) * lineHeight_;
        const LaidOutLine& laid = layoutOf(i);
        const QTextLayout& layout = laid.layout;
        const qsizetype start = laid.start;
        const QByteArrayView part(text_.constData() + start, laid.drawn);
        const qsizetype partEnd = start + part.size();
        QList<QTextLayout::FormatRange> selection;
        // The colour runs that reach into the drawn part, then the selection over them; the
        // layout counts UTF-16 units, the runs bytes.
        Utf16Counter units(part);
        auto run = std::upper_bound(
            colours_.begin(), colours_.end(), start,
            [](qsizetype at, const ColourRun& r) { return at < static_cast<qsizetype>(r.start); });
        if (run != colours_.begin()) --run;
        for (; run != colours_.end() && static_cast<qsizetype>(run->start) < partEnd; ++run) {
            const qsizetype from = std::max(static_cast<qsizetype>(run->start), start);
            const qsizetype to = std::min(static_cast<qsizetype>(run->start + run->length), partEnd);
            if (to <= from) continue;
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(units.unitsBefore(from - start));
            range.length = static_cast<int>(units.unitsBefore(to - start)) - range.start;
            if (range.length <= 0) continue;
            range.format.setForeground(QColor::fromRgb(palette_[run->colour]));
            selection.append(range);
        }
        if (selFrom < partEnd && selTo > start) {
            Utf16Counter selected(part);
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(selected.unitsBefore(std::max<qsizetype>(selFrom - start, 0)));
            range.length = static_cast<int>(selected.unitsBefore(selTo - start)) - range.start;
            range.format.setBackground(palette().brush(QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::HighlightedText));
            selection.append(range);
        }
        layout.draw(&p, QPointF(x, y), selection);
        // The selection runs on past the end of this line: mark its line break.
        const qsizetype lineEndAt = start + laid.length;
        if (selFrom <= lineEndAt && selTo > lineEndAt && i + 1 < lineCount()) {
            const qreal end = layout.lineCount() > 0 ? layout.lineAt(0).naturalTextWidth() : 0;
            p.fillRect(QRectF(x + end, y, charWidth_, lineHeight_), palette().brush(QPalette::Highlight));
        }
        // Wide characters make a line wider than its length suggests; widen the range as seen.
        if (laid.drawn == laid.length && layout.lineCount() > 0) {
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
    const QByteArrayView bytes = lineBytes(index);
    anchor_ = bytes.data() - text_.constData();
    cursor_ = anchor_ + bytes.size();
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
