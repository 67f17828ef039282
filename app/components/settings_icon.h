#pragma once

#include "app/components/hover_icon_button.h"

// The gear button that opens the settings page (home page and detect page). UI thread only.
class SettingsIcon : public HoverIconButton {
    Q_OBJECT
public:
    static inline const QColor kDefaultIconColor{0x42, 0x42, 0x42};
    static inline const QColor kDefaultHoverColor{0, 0, 0, 0x1F};

    explicit SettingsIcon(std::function<void()> onTap = {}, const QColor& iconColor = kDefaultIconColor,
                          const QColor& hoverColor = kDefaultHoverColor, QWidget* parent = nullptr);
};
