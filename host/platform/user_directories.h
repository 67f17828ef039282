#pragma once

#include <filesystem>
#include <functional>

namespace norvi::platform {

// Where one user's files live: data/ (config.json, sing-box's cache, the key file) and logs/.
struct UserDirectories {
    std::filesystem::path data;
    std::filesystem::path logs;
};

// Tells whether the current user may create files in a directory.
using WritableProbe = std::function<bool(const std::filesystem::path&)>;

// The user's directories for a program installed in install. Windows, and any install directory
// the user may write to (a build tree, a portable copy): install/data and install/logs. A
// read-only install directory on Linux (the package's /opt/norvi-assistant): the XDG folders,
// $XDG_DATA_HOME/norvi-assistant/data (default ~/.local/share) and
// $XDG_STATE_HOME/norvi-assistant/logs (default ~/.local/state). sing-box itself always stays in
// install/data. The directories are not created here. writable: null means access(W_OK), where
// only a refusal (not a missing folder) counts as read-only.
UserDirectories UserDirectoriesFor(const std::filesystem::path& install,
                                   const WritableProbe& writable = nullptr);

}  // namespace norvi::platform
