/*
 * Paints a framed button that runs a callback on a left tap and shows a spinning ring in place of
 * its icon while loading. The owner switches the loading state through setLoading(); a tap alone
 * does not change it.
 */
#include "app/components/refresh_button.h"

#include <QMouseEvent>
#include <QPainter>

#include "app/components/progress_ring.h"
#include "app/components/vector_icon.h"

namespace {
constexpr int kSide = 32;
const QColor kAccent(0x43, 0xA0, 0x47);
}  // namespace

RefreshButton::RefreshButton(std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)), ring_(new ProgressRing(16, kAccent, this)) {
    setObjectName(QStringLiteral("refreshButton"));
    setFixedSize(kSide, kSide);
    setCursor(Qt::PointingHandCursor);
    // Centres the 16-pixel ring in the 32-pixel square: (32 - 16) / 2 puts it at 8, 8.
    ring_->move((kSide - ring_->width()) / 2, (kSide - ring_->height()) / 2);
    ring_->hide();
}

void RefreshButton::setLoading(bool loading) {
    if (loading == loading_) return;
    loading_ = loading;
    ring_->setVisible(loading);
    setCursor(loading ? Qt::ArrowCursor : Qt::PointingHandCursor);
    update();
}

void RefreshButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xC8, 0xE6, 0xC9), 1));
    p.setBrush(QColor(0xF1, 0xF8, 0xE9));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    if (!loading_) VectorIcon::paint(p, QStringLiteral("refresh"), QRectF(7, 7, 18, 18), kAccent);
}

void RefreshButton::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void RefreshButton::mouseReleaseEvent(QMouseEvent* event) {
    // A tap needs both a left press and a left release inside the button, so sliding off before
    // letting go cancels it.
    const bool tapped =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    // Runs last, when the press state is already reset and the event accepted.
    if (tapped && !loading_ && onTap_) onTap_();
}
