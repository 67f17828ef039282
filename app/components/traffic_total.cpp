/*
 * Builds a narrow column once, a centred icon and caption over one large figure, and afterwards
 * changes only the figure. The label itself holds the current text: setText() writes it, text()
 * reads it back, and it is empty until the first setText().
 */
#include "app/components/traffic_total.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/components/vector_icon.h"

namespace {
const QColor kAccent(0x43, 0xA0, 0x47);
}  // namespace

TrafficTotal::TrafficTotal(const QString& icon, const QString& title, const QString& name, QWidget* parent)
    : QWidget(parent), figure_(new QLabel(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* heading = new QHBoxLayout;
    heading->addStretch();
    auto* arrow = new QLabel(this);
    // Drawn once for the pixel ratio at construction: 16 logical pixels become 32 device pixels at
    // a ratio of 2.
    arrow->setPixmap(VectorIcon::pixmap(icon, 16, kAccent, devicePixelRatioF()));
    heading->addWidget(arrow);
    auto* caption = new QLabel(title, this);
    QPalette dim = caption->palette();
    dim.setColor(QPalette::WindowText, QColor(0x61, 0x61, 0x61));
    caption->setPalette(dim);
    heading->addWidget(caption);
    heading->addStretch();
    column->addLayout(heading);

    figure_->setObjectName(name);
    figure_->setAlignment(Qt::AlignCenter);
    QFont big = figure_->font();
    // Relative to the label's own font, so the figure follows the application's font size: 10
    // points become 16.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    figure_->setFont(big);
    QPalette strong = figure_->palette();
    strong.setColor(QPalette::WindowText, QColor(0x21, 0x21, 0x21));
    figure_->setPalette(strong);
    column->addWidget(figure_);
}

void TrafficTotal::setText(const QString& text) {
    figure_->setText(text);
}
QString TrafficTotal::text() const {
    return figure_->text();
}
