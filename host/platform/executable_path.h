#pragma once

#include <filesystem>

namespace norvi::platform {

// Full path of the running executable; empty when the OS cannot tell.
std::filesystem::path ExecutablePath();

// The install directory: the folder that holds the running executable.
std::filesystem::path InstallDirectory();

}  // namespace norvi::platform
