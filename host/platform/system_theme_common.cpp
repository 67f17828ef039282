/*
 * Turns the stored number into a theme, keeping an unreadable setting apart from a light one.
 */
#include "host/platform/system_theme.h"

namespace norvi::platform {

SystemTheme QuerySystemTheme() {
    const auto value = ReadAppsUseLightTheme();
    if (!value) return SystemTheme::kUnknown;
    return *value == 0 ? SystemTheme::kDark : SystemTheme::kLight;
}

}  // namespace norvi::platform
