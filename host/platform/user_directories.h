#pragma once

#include <filesystem>
#include <functional>

namespace norvi::platform {

// Where one user's files live: data/ (config.json, sing-box's cache, the key file) and logs/.
struct UserDirectories {
    std::filesystem::path data;
    std::filesystem::path logs;
};

// Tells whether one user's files stay in the install directory itself.
using InPlaceProbe = std::function<bool(const std::filesystem::path&)>;

// The file the Linux package puts into its install directory: with it, every user (root too)
// keeps its files in the XDG folders.
inline constexpr const char* kSystemInstallMarker = "system-install";

// The user's directories for a program installed in install. Windows, and an install directory
// that belongs to the user running the program (a build tree, a portable copy): install/data and
// install/logs. Any other install directory on Linux, and every one holding
// kSystemInstallMarker (the package's /opt/norvi-assistant): the XDG folders,
// $XDG_DATA_HOME/norvi-assistant/data (default ~/.local/share) and
// $XDG_STATE_HOME/norvi-assistant/logs (default ~/.local/state). Whether the user could write to
// the install directory plays no part. sing-box itself always stays in install/data. The
// directories are not created here. in_place: null means the rule above; a missing install
// directory stays in place, so the usual error about it is reported.
UserDirectories UserDirectoriesFor(const std::filesystem::path& install,
                                   const InPlaceProbe& in_place = nullptr);

}  // namespace norvi::platform
