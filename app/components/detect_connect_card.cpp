/*
 * Lays out an idle connection animation, a line of text and a pill button, and passes the button's
 * click on as connectClicked. A click changes nothing in the card itself: the owner reacts to the
 * signal and calls setConnecting() to swap the button's label for the ring and back. The child
 * widgets belong to the card through Qt's parent links.
 */
#include "app/components/detect_connect_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/components/app_font.h"
#include "app/components/connection_animation.h"
#include "app/components/progress_ring.h"

namespace {
const QColor kGreen(0x2E, 0x7D, 0x32);
const QString kConnectText = QStringLiteral("连接网络代理");

// A green pill with white text: darker under the pointer, paler while disabled.
class PillButton : public QPushButton {
public:
    PillButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
        // Makes Qt repaint when the pointer enters or leaves, which paintEvent() relies on because
        // it picks the colour from underMouse().
        setAttribute(Qt::WA_Hover);
        QFont f = font();
        f.setPixelSize(15);
        setFont(f);
    }
    // With the empty text used while connecting this is only 48 wide; the minimum size set by the
    // card keeps the pill at 200 or more.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 2 * kPadding, 44}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Disabled is tested first, so a pointer resting on a disabled pill does not darken it.
        const QColor fill = !isEnabled() ? kGreen.lighter(150) : underMouse() ? kGreen.darker(115) : kGreen;
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        // Half the height turns both ends into semicircles: 22 at a height of 44.
        const qreal radius = height() / 2.0;
        p.drawRoundedRect(QRectF(rect()), radius, radius);
        p.setPen(Qt::white);
        p.drawText(rect().adjusted(kPadding, 0, -kPadding, 0), Qt::AlignCenter, text());
    }

private:
    static constexpr int kPadding = 24;
};
}  // namespace

DetectConnectCard::DetectConnectCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("detectConnectCard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(18);

    auto* animation = new ConnectionAnimation(false, false, false, kAnimationSize, {}, this);
    animation->setObjectName(QStringLiteral("detectConnectionAnimation"));
    layout->addWidget(animation, 0, Qt::AlignHCenter);

    auto* text = new QLabel(QStringLiteral("检测服务需要在 VPN 激活后运行"), this);
    text->setObjectName(QStringLiteral("detectConnectText"));
    text->setAlignment(Qt::AlignCenter);
    AppFont::setTextLook(text, 15, QColor(0x42, 0x42, 0x42));
    layout->addWidget(text);

    button_ = new PillButton(kConnectText, this);
    button_->setObjectName(QStringLiteral("detectConnectButton"));
    button_->setCursor(Qt::PointingHandCursor);
    button_->setMinimumSize(200, 44);
    // The button paints its own text, so this layout serves only to centre the ring inside it.
    auto* buttonLayout = new QHBoxLayout(button_);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    ring_ = new ProgressRing(20, Qt::white, button_);
    ring_->setAttribute(Qt::WA_TransparentForMouseEvents);
    ring_->hide();
    buttonLayout->addWidget(ring_, 0, Qt::AlignCenter);
    layout->addWidget(button_, 0, Qt::AlignHCenter);
    connect(button_, &QPushButton::clicked, this, &DetectConnectCard::connectClicked);
}

void DetectConnectCard::setConnecting(bool connecting) {
    connecting_ = connecting;
    button_->setEnabled(!connecting);
    // The label is emptied because paintEvent() would otherwise draw it under the ring. The
    // disabled button emits no clicks, so connectClicked cannot come from it again until
    // setConnecting(false).
    button_->setText(connecting ? QString() : kConnectText);
    ring_->setVisible(connecting);
}

void DetectConnectCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // Inset by one pixel on each side, which leaves the antialiased edge room within the widget.
    card.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 20, 20);
    p.fillPath(card, QColor(255, 255, 255, 235));
}
