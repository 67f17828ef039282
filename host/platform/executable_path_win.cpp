/*
 * Asks Windows for the running program's path, with a buffer that grows until the path fits.
 */
#include <vector>
#include <windows.h>

#include "host/platform/executable_path.h"

namespace norvi::platform {

std::filesystem::path ExecutablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        // A truncated path reports the full buffer size: with 260 characters, 259 fits and 260
        // means try again.
        if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);  // truncated: grow and ask again
    }
}

std::filesystem::path InstallDirectory() {
    return ExecutablePath().parent_path();
}

}  // namespace norvi::platform
