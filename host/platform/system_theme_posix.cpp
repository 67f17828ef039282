#include "host/platform/system_theme.h"

namespace norvi::platform {

std::optional<std::uint32_t> ReadAppsUseLightTheme() {
    return std::nullopt;  // no such setting outside Windows
}

}  // namespace norvi::platform
