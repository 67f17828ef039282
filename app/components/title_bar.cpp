/*
 * Lays out a fixed-height bar with a back button, a title that takes the spare width and a nested
 * row for the page's actions. The back button asks the page's stack to pop that page.
 */
#include "app/components/title_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "app/components/page_stack.h"

TitleBar::TitleBar(const QString& title, QWidget* page) : QWidget(page) {
    setObjectName(QStringLiteral("titleBar"));
    setFixedHeight(52);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 8, 0);

    auto* back = new QToolButton(this);
    back->setObjectName(QStringLiteral("backButton"));
    back->setText(QStringLiteral("‹"));
    back->setToolTip(QStringLiteral("返回"));
    back->setAutoRaise(true);
    back->setFocusPolicy(Qt::NoFocus);  // Escape goes back from the keyboard
    // Drawn like the other icon buttons: no frame, a round tint under the pointer.
    back->setStyleSheet(
        QStringLiteral("QToolButton#backButton{border:none;border-radius:20px;background:transparent;}"
                       "QToolButton#backButton:hover{background:rgba(0,0,0,20);}"
                       "QToolButton#backButton:pressed{background:rgba(0,0,0,40);}"));
    QFont backFont = back->font();
    backFont.setPointSizeF(backFont.pointSizeF() * 2);
    back->setFont(backFont);
    // Half of the 40-pixel side equals the 20-pixel corner radius in the style, which makes the
    // tint a circle.
    back->setFixedSize(40, 40);
    // With the page as context object, the connection ends when the page is destroyed. The stack
    // is looked up at click time, and if there is none the click does nothing.
    connect(back, &QToolButton::clicked, page, [page] {
        if (PageStack* stack = PageStack::of(page)) stack->popPage(page);
    });
    layout->addWidget(back);

    auto* label = new QLabel(title, this);
    label->setObjectName(QStringLiteral("titleLabel"));
    QFont titleFont = label->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::DemiBold);
    label->setFont(titleFont);
    QPalette titlePalette = label->palette();
    titlePalette.setColor(QPalette::WindowText, QColor(0x21, 0x21, 0x21));
    label->setPalette(titlePalette);
    layout->addWidget(label, 1);

    actions_ = new QHBoxLayout();
    actions_->setSpacing(4);
    layout->addLayout(actions_);
}

void TitleBar::addAction(QWidget* action) {
    // The bar becomes the action's parent, so it deletes the action along with itself.
    action->setParent(this);
    actions_->addWidget(action);
}
