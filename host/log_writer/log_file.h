#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>

// The one per-OS part of this header is the owned handle's type (the class layout differs).
#ifdef _WIN32
#include "host/platform/scoped_handle_win.h"
#else
#include "host/platform/scoped_fd.h"
#endif

// The OS-specific file handling both log writers share: the daily file is appended to by
// several handles (both writers, possibly two processes) while one of them may rename or
// truncate it, so every handle opens it for appending with full sharing.
namespace norvi::logfile {

// Owns one file handle opened for appending; move-only, closed on destruction. Not
// synchronised: callers serialise their own use of one object.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens path for appending, creating it when absent, without denying other handles
    // reading, writing, renaming or deleting it; closes any file held before. POSIX: the file is
    // the owner's only (0600) and a symbolic link at path is refused, not followed.
    bool Open(const std::filesystem::path& path, std::error_code& ec);

    // True while a file is held.
    bool IsOpen() const;

    // Appends bytes at the current end of the file with one OS write, so that appends of other
    // handles never land inside them; nothing is buffered, so a successful call is on disk for
    // every reader.
    bool Write(std::string_view bytes, std::error_code& ec);

    // True when path currently names the file this handle has open (false once another
    // writer has renamed or deleted it, or when nothing is open).
    bool RefersTo(const std::filesystem::path& path) const;

    // Releases the handle; harmless when nothing is open.
    void Close();

private:
#ifdef _WIN32
    norvi::platform::ScopedHandle file_;
#else
    norvi::platform::ScopedFd file_;
#endif
};

// The line break the host writer ends each file line with: "\n" on POSIX, "\r\n" on Windows.
std::string_view NativeLineBreak();

// Renames from to to while other handles may hold from open; fails with
// std::errc::file_exists, never replacing anything, when to already exists.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// The local calendar time of t (thread-safe).
std::tm LocalTime(std::time_t t);

}  // namespace norvi::logfile
