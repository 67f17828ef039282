/*
 * Lays out two icons and a text in one centred row and turns a left press and release on it into a
 * single callback.
 */
#include "app/components/config_prompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

#include "app/components/vector_icon.h"

namespace {
QLabel* iconLabel(const QString& name, int side, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The pixmap is made for the parent's pixel ratio at this moment; the label does not render it
    // again later.
    label->setPixmap(VectorIcon::pixmap(name, side, colour, parent->devicePixelRatioF()));
    label->setFixedSize(side, side);
    return label;
}
}  // namespace

ConfigPrompt::ConfigPrompt(std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("configPrompt"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    // This stretch and the one at the end share the spare width, which keeps the group centred.
    row->addStretch();
    row->addWidget(iconLabel(QStringLiteral("warning"), 20, QColor(0xFF, 0xA0, 0x00), this));
    row->addSpacing(8);
    auto* text = new QLabel(QStringLiteral("请配置用户名和密码"), this);
    QFont font = text->font();
    font.setPointSizeF(font.pointSizeF() * 1.1);
    text->setFont(font);
    row->addWidget(text);
    row->addSpacing(4);
    row->addWidget(iconLabel(QStringLiteral("chevron_right"), 18, QColor(0x75, 0x75, 0x75), this));
    row->addStretch();
}

void ConfigPrompt::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void ConfigPrompt::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that got the press, even when the pointer has left it, so
    // dragging off the row before releasing cancels the tap.
    const bool tapped =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    // Runs last, after the press state is cleared, so nothing here touches the row once the
    // callback has run.
    if (tapped && onTap_) onTap_();
}
