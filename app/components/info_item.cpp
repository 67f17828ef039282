/*
 * Keeps the full value apart from the label, which shows only as much as fits. Setting a value and
 * resizing both end in the same step that cuts the text again from the stored string, so widening
 * the item brings hidden characters back.
 */
#include "app/components/info_item.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
const QColor kTextColour(0x21, 0x21, 0x21);
}  // namespace

InfoItem::InfoItem(const QString& caption, const QString& name, QWidget* parent)
    : QWidget(parent), valueLabel_(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* captionLabel = new QLabel(caption, this);
    QPalette dim = captionLabel->palette();
    dim.setColor(QPalette::WindowText, QColor(0x75, 0x75, 0x75));
    captionLabel->setPalette(dim);
    QFont small = captionLabel->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    captionLabel->setFont(small);
    layout->addWidget(captionLabel);

    valueLabel_->setObjectName(name);
    QFont strong = valueLabel_->font();
    strong.setPointSizeF(strong.pointSizeF() * 1.1);
    strong.setWeight(QFont::DemiBold);
    valueLabel_->setFont(strong);
    valueLabel_->setMinimumWidth(1);
    // Ignoring the label's width hint lets a long value shrink with the item instead of forcing
    // the layout wider.
    valueLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(valueLabel_);
    // Applies the ordinary colour at once, so valueColor() is meaningful before the first real
    // value.
    setValue(QString());
}

void InfoItem::setValue(const QString& text, const QColor& colour) {
    value_ = text;
    QPalette palette = valueLabel_->palette();
    palette.setColor(QPalette::WindowText, colour.isValid() ? colour : kTextColour);
    valueLabel_->setPalette(palette);
    // The tooltip carries the uncut text, which the label may not show.
    valueLabel_->setToolTip(text);
    elide();
}

QColor InfoItem::valueColor() const {
    return valueLabel_->palette().color(QPalette::WindowText);
}

void InfoItem::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elide();
}

void InfoItem::elide() {
    // Cuts from value_, not from the label's current text, which may already have lost its end.
    valueLabel_->setText(
        valueLabel_->fontMetrics().elidedText(value_, Qt::ElideRight, qMax(1, valueLabel_->width())));
}
