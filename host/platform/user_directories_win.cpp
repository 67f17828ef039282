/*
 * Places both folders under the install directory; the probe is ignored.
 */
#include "host/platform/user_directories.h"

namespace norvi::platform {

UserDirectories UserDirectoriesFor(const std::filesystem::path& install, const InPlaceProbe&) {
    return {install / "data", install / "logs"};
}

}  // namespace norvi::platform
