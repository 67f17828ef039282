/*
 * Builds two equally stretching buttons from a fixed table and paints both them and the bar by
 * hand. A click only runs the callback with the button's table index; the highlight moves when the
 * owner calls setCurrentIndex, which the constructor also uses for the first state. Each button
 * renders its icon into a tinted image once and reuses it, so a highlight change costs just a
 * repaint at another opacity.
 */
#include "app/components/bottom_navigate.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSvgRenderer>

namespace {
const QColor kAccent(0x1f, 0xa8, 0x5f);

struct ItemInfo {
    const char* label;
    const char* icon;
    const char* objectName;
};
// The position in this table is the index passed to onTap and compared in setCurrentIndex, so
// reordering the rows changes what callers receive.
constexpr ItemInfo kItems[2] = {
    {"加速", ":/icons/shell/lightning.svg", "navAccelerate"},
    {"检测", ":/icons/shell/shield.svg", "navDetect"},
};
}  // namespace

// One tab: the icon over its label, tinted with the accent colour.
class BottomNavigate::Item : public QAbstractButton {
public:
    Item(const ItemInfo& info, QWidget* parent)
        : QAbstractButton(parent), renderer_(QString::fromLatin1(info.icon)) {
        setObjectName(QString::fromLatin1(info.objectName));
        // The labels hold Chinese text and need UTF-8 decoding; the Latin-1 used for the paths and
        // object names would garble them.
        setText(QString::fromUtf8(info.label));
        setCursor(Qt::PointingHandCursor);
        // A click on a tab leaves the keyboard focus where it was.
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    QSize sizeHint() const override { return {80, kHeight}; }
    void setHighlighted(bool highlighted) {
        if (highlighted_ == highlighted) return;
        highlighted_ = highlighted;
        update();
    }
    qreal opacity() const { return highlighted_ ? 1.0 : 0.5; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(opacity());
        constexpr int kIcon = 24;
        // Centred across the item: a width of 200 puts the icon at x = 88. It spans y 10 to 34, so
        // the label box runs from 38 to 56, inside the bar's height of 64.
        const QRectF iconRect((width() - kIcon) / 2.0, 10, kIcon, kIcon);
        painter.drawImage(iconRect, icon(kIcon));
        QFont font = painter.font();
        font.setPixelSize(12);
        painter.setFont(font);
        painter.setPen(kAccent);
        painter.drawText(QRectF(0, iconRect.bottom() + 4, width(), 18), Qt::AlignHCenter | Qt::AlignTop,
                         text());
    }

private:
    // Drawn from the vector at the device's pixel ratio, so the icon stays sharp when scaled;
    // kept until the ratio changes, as both states use the same tint.
    const QImage& icon(int side) {
        const qreal dpr = devicePixelRatioF();
        if (!icon_.isNull() && icon_.devicePixelRatio() == dpr) return icon_;
        // At a ratio of 2 a side of 24 gives 48 by 48 pixels; once the ratio is set on the image,
        // the painter below still works in 24 logical units.
        icon_ = QImage(QSize(side, side) * dpr, QImage::Format_ARGB32_Premultiplied);
        icon_.setDevicePixelRatio(dpr);
        // A new QImage has undefined contents, and the tint below relies on zero alpha wherever
        // the icon draws nothing.
        icon_.fill(Qt::transparent);
        QPainter iconPainter(&icon_);
        iconPainter.setRenderHint(QPainter::Antialiasing);
        renderer_.render(&iconPainter, QRectF(0, 0, side, side));
        // SourceIn keeps the alpha already drawn and replaces the colour, so the fill tints the
        // icon's shape and not the square around it.
        iconPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        iconPainter.fillRect(QRectF(0, 0, side, side), kAccent);
        return icon_;
    }

    QSvgRenderer renderer_;
    QImage icon_;
    bool highlighted_ = false;
};

BottomNavigate::BottomNavigate(int currentIndex, OnTap onTap, QWidget* parent)
    : QWidget(parent), currentIndex_(currentIndex), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("bottomNavigate"));
    setFixedHeight(kHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < 2; ++i) {
        items_[i] = new Item(kItems[i], this);
        layout->addWidget(items_[i]);
        connect(items_[i], &QAbstractButton::clicked, this, [this, i] {
            if (onTap_) onTap_(i);
        });
    }
    setCurrentIndex(currentIndex);
}

// An index other than 0 or 1 is stored as given and leaves both items dimmed.
void BottomNavigate::setCurrentIndex(int index) {
    currentIndex_ = index;
    for (int i = 0; i < 2; ++i) items_[i]->setHighlighted(i == index);
}

qreal BottomNavigate::itemOpacity(int index) const {
    return index >= 0 && index < 2 ? items_[index]->opacity() : 0.0;
}

void BottomNavigate::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(QColor(0, 0, 0, 20));
    painter.drawLine(0, 0, width(), 0);
}
