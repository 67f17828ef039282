#pragma once

#include <cstdint>
#include <optional>

namespace norvi::platform {

enum class SystemTheme { kUnknown, kLight, kDark };

// The user's "AppsUseLightTheme" setting (HKCU\Software\Microsoft\Windows\CurrentVersion\Themes
// \Personalize) as a 32-bit number; nullopt when it cannot be read or on other platforms.
std::optional<std::uint32_t> ReadAppsUseLightTheme();

// kDark when the setting is 0, kLight for any other value, kUnknown when it cannot be read
// (callers then keep their current look, which is light by default).
SystemTheme QuerySystemTheme();

}  // namespace norvi::platform
