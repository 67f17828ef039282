/*
 * Builds a framed card with a bold heading and an empty inner layout below it, which callers fill
 * through body().
 */
#include "app/components/settings_card.h"

#include <QLabel>
#include <QVBoxLayout>

SettingsCard::SettingsCard(const QString& title, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("settingsCard"));
    setFrameShape(QFrame::StyledPanel);
    // The home page's card: white, rounded, a pale green edge.
    setStyleSheet(QStringLiteral(
        "#settingsCard { background: white; border: 1px solid #E8F5E9; border-radius: 16px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 16);
    layout->setSpacing(10);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("cardTitle"));
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    body_ = new QVBoxLayout();
    body_->setSpacing(6);
    // Nesting hands the inner layout to the outer one, which then owns it; widgets added to it
    // later become children of the card.
    layout->addLayout(body_);
}
