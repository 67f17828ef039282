/*
 * Lays a translucent child widget over the whole window and places the content along its bottom
 * edge. An event filter on the window repeats that placement on every resize. Outside clicks and
 * Escape both go through close(), which hides the layer, announces it and defers the deletion.
 */
#include "app/components/bottom_sheet.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {
const char kObjectName[] = "bottomSheet";
}  // namespace

BottomSheet::BottomSheet(QWidget* window, QWidget* content) : QWidget(window), content_(content) {
    setObjectName(QString::fromLatin1(kObjectName));
    setFocusPolicy(Qt::StrongFocus);
    content_->setParent(this);
    content_->setAttribute(Qt::WA_StyledBackground);
    content_->setAttribute(Qt::WA_NoMousePropagation);  // a press on the sheet is not "outside"
    window->installEventFilter(this);
    place();
}

BottomSheet* BottomSheet::show(QWidget* anchor, QWidget* content) {
    if (!anchor) return nullptr;
    // The old sheet stays a child of the window until its deferred deletion runs; its closing_
    // flag makes current() skip it meanwhile.
    if (BottomSheet* old = current(anchor)) old->close();
    auto* sheet = new BottomSheet(anchor->window(), content);
    // The static show() hides the inherited one, so the base call must be qualified.
    sheet->QWidget::show();
    sheet->raise();
    sheet->setFocus();
    return sheet;
}

BottomSheet* BottomSheet::current(const QWidget* anchor) {
    if (!anchor) return nullptr;
    for (auto* sheet : anchor->window()->findChildren<BottomSheet*>(QString::fromLatin1(kObjectName),
                                                                    Qt::FindDirectChildrenOnly)) {
        if (!sheet->closing_) return sheet;
    }
    return nullptr;
}

void BottomSheet::close() {
    // A second call, for example from a slot on closed(), returns here, so the signal is emitted
    // once.
    if (closing_) return;
    closing_ = true;
    hide();
    emit closed();
    // Deferred because close() can run inside this widget's own mouse or key handler.
    deleteLater();
}

void BottomSheet::place() {
    QWidget* window = parentWidget();
    setGeometry(window->rect());
    // Content taller than the window is cut to its height: a hint of 900 in a window of 700 gives
    // a sheet of 700 starting at y = 0.
    const int height = qMin(content_->sizeHint().height(), window->height());
    content_->setGeometry(0, window->height() - height, window->width(), height);
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

void BottomSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 138));
}

void BottomSheet::mousePressEvent(QMouseEvent* event) {
    // Presses on the sheet itself never get here; this is the dimmed layer outside it.
    event->accept();
    close();
}

void BottomSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
