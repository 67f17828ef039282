#include "app/components/progress_overlay.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/components/progress_ring.h"

ProgressOverlay::ProgressOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("progressOverlay"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ProgressRing::busyIndicator(this), 0, Qt::AlignCenter);
    setFocusPolicy(Qt::StrongFocus);
    parent->installEventFilter(this);
    hide();
}

void ProgressOverlay::open() {
    // The page under the layer settles first: a layout change still queued (a field's message
    // hidden, a form just filled) would otherwise show, for a frame, a scroll bar it does not need.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    setGeometry(parentWidget()->rect());
    show();
    raise();
    // Keys go here while open: no Enter or Space reaches a button under the layer.
    setFocus();
}

void ProgressOverlay::close() {
    hide();
}

bool ProgressOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void ProgressOverlay::keyPressEvent(QKeyEvent* event) {
    event->accept();
}

// A press left unhandled would reach the page stack, whose mouse back button closes the page
// from under the running operation, as Esc would.
void ProgressOverlay::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

// Tab would move the focus to a field under the layer.
bool ProgressOverlay::focusNextPrevChild(bool) {
    return false;
}

void ProgressOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 0x60));
    const QRect box(rect().center() - QPoint(40, 40), QSize(80, 80));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Window));
    p.drawRoundedRect(box, 8, 8);
}
