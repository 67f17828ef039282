#include "host/platform/native_window.h"

namespace norvi::platform {

// X11 and Wayland windows are raised and themed through the toolkit.
bool SetDarkTitleBar(std::uintptr_t, bool) {
    return false;
}

bool BringWindowForward(std::uintptr_t) {
    return false;
}

void AllowOtherProcessForeground() {}

bool IsSystemThemeChangeMessage(const void*) {
    return false;
}

}  // namespace norvi::platform
