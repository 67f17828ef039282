#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include <sys/stat.h>

#include "host/platform/user_directories.h"

namespace norvi::platform {
namespace {

std::filesystem::path HomeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    // No usable HOME (a service, sudo -H): the password database's entry for this user.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/tmp";
}

// An XDG base directory: the variable when it holds an absolute path (relative ones are to be
// ignored), else its default below the home directory.
std::filesystem::path XdgDirectory(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return value;
    }
    return HomeDirectory() / fallback;
}

// Ownership, not write access, decides: root may write anywhere, and a folder others may
// write to is no place for one user's credentials.
bool KeepsFilesInPlace(const std::filesystem::path& directory) {
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return true;
    if (::access((directory / kSystemInstallMarker).c_str(), F_OK) == 0) return false;
    return info.st_uid == ::geteuid();
}

}  // namespace

UserDirectories UserDirectoriesFor(const std::filesystem::path& install, const InPlaceProbe& in_place) {
    if (in_place ? in_place(install) : KeepsFilesInPlace(install))
        return {install / "data", install / "logs"};
    return {XdgDirectory("XDG_DATA_HOME", ".local/share") / "norvi-assistant" / "data",
            XdgDirectory("XDG_STATE_HOME", ".local/state") / "norvi-assistant" / "logs"};
}

}  // namespace norvi::platform
