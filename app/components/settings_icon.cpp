/*
 * Sets up a hover button with the gear icon, passing the callback and both colours to the base
 * class.
 */
#include "app/components/settings_icon.h"

SettingsIcon::SettingsIcon(std::function<void()> onTap, const QColor& iconColor, const QColor& hoverColor,
                           QWidget* parent)
    : HoverIconButton(QStringLiteral("gear"), std::move(onTap), iconColor, hoverColor, parent) {
    setObjectName(QStringLiteral("settingsIcon"));
    setToolTip(QStringLiteral("设置"));
}
