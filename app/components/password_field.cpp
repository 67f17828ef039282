/*
 * A line edit with a trailing action that switches between masked and plain text.
 * setPasswordVisible changes the echo mode, icon and tooltip together, and the echo mode is the
 * only record of the state.
 */
#include "app/components/password_field.h"

#include <QAction>
#include <QPainter>
#include <QPainterPath>

namespace {
QIcon eyeIcon(bool crossed, const QColor& colour) {
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath outline;
    // Two curves meet at the corners (4, 24) and (44, 24). Control points at y 2 and 46 bring the
    // lids to y 13 and 35, halfway from the corners.
    outline.moveTo(4, 24);
    outline.quadTo(24, 2, 44, 24);
    outline.quadTo(24, 46, 4, 24);
    p.drawPath(outline);
    p.setBrush(colour);
    p.drawEllipse(QPointF(24, 24), 6, 6);
    if (crossed) p.drawLine(QPointF(8, 40), QPointF(40, 8));
    return QIcon(pixmap);
}
}  // namespace

PasswordField::PasswordField(QWidget* parent) : QLineEdit(parent), toggle_(new QAction(this)) {
    toggle_->setObjectName(QStringLiteral("passwordVisibilityToggle"));
    addAction(toggle_, QLineEdit::TrailingPosition);
    connect(toggle_, &QAction::triggered, this, [this] { setPasswordVisible(!isPasswordVisible()); });
    // Masks the field from the start and gives the action its first icon and tooltip.
    setPasswordVisible(false);
}

void PasswordField::setPasswordVisible(bool visible) {
    setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    const QColor colour = palette().color(QPalette::PlaceholderText);
    toggle_->setIcon(eyeIcon(!visible, colour));
    toggle_->setToolTip(visible ? QStringLiteral("隐藏密码") : QStringLiteral("显示密码"));
    toggle_->setProperty("crossed", !visible);
}
