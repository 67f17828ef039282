#include <system_error>

#include "host/platform/private_directory.h"

namespace norvi::platform {

// The program runs elevated and its folders inherit the install directory's rights.
bool EnsurePrivateDirectory(const std::filesystem::path& directory, bool, std::string& problem) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec || !std::filesystem::is_directory(directory)) {
        problem = "无法创建目录 " + directory.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace norvi::platform
