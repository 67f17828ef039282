/*
 * Sets up a hover button with a white globe icon, passing the callback and hover colour to the
 * base class.
 */
#include "app/components/site_select_icon.h"

SiteSelectIcon::SiteSelectIcon(std::function<void()> onTap, const QColor& /*iconColor*/,
                               const QColor& hoverColor, QWidget* parent)
    : HoverIconButton(QStringLiteral("globe"), std::move(onTap), Qt::white, hoverColor, parent) {
    setObjectName(QStringLiteral("siteSelectIcon"));
}
