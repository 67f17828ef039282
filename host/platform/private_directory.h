#pragma once

#include <filesystem>
#include <string>

namespace norvi::platform {

// Makes `directory` (and any missing parent) exist as a folder of the current user that no one
// else may write to, for one user's data, logs or run-time files. Folders it creates are 0700;
// with `tighten`, an existing one of ours loses its group and other rights too (a folder that
// also holds files others need, such as a build tree's data/ with sing-box, is left as it is).
// A folder owned by another user, or writable by its group or others, is refused: false with
// a message for the user in `problem`. Windows: the folders are created and inherit their rights.
// Blocks on the file system only.
bool EnsurePrivateDirectory(const std::filesystem::path& directory, bool tighten, std::string& problem);

}  // namespace norvi::platform
