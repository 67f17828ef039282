/*
 * Creates what is missing of the path, then judges the final folder by its type, owner and mode.
 * Existing parents are not checked.
 */
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#include <sys/stat.h>

#include "host/platform/private_directory.h"

namespace norvi::platform {

bool EnsurePrivateDirectory(const std::filesystem::path& directory, bool tighten, std::string& problem) {
    // The missing part of the path, made from the top down, each folder 0700.
    std::vector<std::filesystem::path> missing;
    struct stat info {};
    for (std::filesystem::path at = directory; !at.empty() && ::stat(at.c_str(), &info) != 0;
         at = at.parent_path()) {
        // Errors other than a missing entry end the walk and are left to the stat below to report.
        // The root is its own parent, so that test prevents an endless loop.
        if (errno != ENOENT || at == at.parent_path()) break;
        missing.push_back(at);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // A folder that has appeared since the walk is accepted here, as the checks below still
        // apply to the final one.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            problem = "无法创建目录 " + it->string() + ": " + std::strerror(errno);
            return false;
        }
    }
    if (::stat(directory.c_str(), &info) != 0) {
        problem = "无法使用目录 " + directory.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        problem = "无法使用目录 " + directory.string() + ": 不是目录";
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        problem = "目录 " + directory.string() + " 属于其他用户，不能使用";
        return false;
    }
    // The cached mode changes only if chmod worked, so the next test sees the real rights.
    if (tighten && (info.st_mode & 0077) != 0 && ::chmod(directory.c_str(), 0700) == 0) {
        info.st_mode &= ~static_cast<mode_t>(0077);
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = "目录 " + directory.string() + " 可被其他用户写入，不能使用";
        return false;
    }
    return true;
}

}  // namespace norvi::platform
