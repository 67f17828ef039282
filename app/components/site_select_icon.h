#pragma once

#include "app/components/hover_icon_button.h"

// The globe button that opens the detection site menu (detect page). Its icon is always white;
// `iconColor` is accepted for symmetry with SettingsIcon. UI thread only.
class SiteSelectIcon : public HoverIconButton {
    Q_OBJECT
public:
    static inline const QColor kDefaultHoverColor{0xFF, 0xFF, 0xFF, 0x33};

    explicit SiteSelectIcon(std::function<void()> onTap = {}, const QColor& iconColor = Qt::white,
                            const QColor& hoverColor = kDefaultHoverColor, QWidget* parent = nullptr);
};
