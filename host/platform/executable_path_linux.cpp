/*
 * Finds the running program through the /proc/self/exe link; if that cannot be read, both
 * functions return an empty path.
 */
#include <system_error>

#include "host/platform/executable_path.h"

namespace norvi::platform {

std::filesystem::path ExecutablePath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

std::filesystem::path InstallDirectory() {
    return ExecutablePath().parent_path();
}

}  // namespace norvi::platform
