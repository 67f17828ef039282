/*
 * Shared steps for replacing a file through a temporary one beside it. A symlink is resolved
 * first, so that a later rename replaces the link's target and not the link itself, and leftovers
 * with the same name prefix are cleared by age.
 */
#include <system_error>

#include "host/platform/atomic_file.h"

namespace norvi::platform {

std::filesystem::path ResolveLinkedFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return path;
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : target;
}

// For dir/a.json this gives dir/.a.json.tmp-, in the same folder so that the later rename stays
// within one file system.
std::filesystem::path TemporaryFilePrefix(const std::filesystem::path& path) {
    return path.parent_path() / ("." + path.filename().string() + ".tmp-");
}

void RemoveStaleTemporaryFiles(const std::filesystem::path& path, std::chrono::seconds staleAfter) {
    const std::string prefix = TemporaryFilePrefix(path).filename().string();
    std::error_code ec;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        std::error_code timeError;
        const auto written = std::filesystem::last_write_time(entry.path(), timeError);
        // The age limit spares a temporary file that another writer may still be filling.
        if (!timeError && now - written > staleAfter) std::filesystem::remove(entry.path(), timeError);
    }
}

}  // namespace norvi::platform
