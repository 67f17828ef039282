/*
 * Replaces a file by writing a new one beside it and moving that over the target. The temporary
 * file gets a random name, is filled, flushed and closed, and only then moved, so a failure before
 * the move leaves the target untouched. The write-through flag makes the move wait for the disk,
 * which is why no separate folder flush follows.
 */
#include <algorithm>
#include <cwchar>
#include <random>
#include <windows.h>

#include "host/platform/atomic_file.h"
#include "host/platform/scoped_handle_win.h"
#include "host/platform/wide_text_win.h"

namespace norvi::platform {

namespace {

std::string lastErrorText(const std::string& what, const std::filesystem::path& subject) {
    // Read first, because the text conversions below may change the thread's last error.
    const DWORD code = ::GetLastError();
    return what + " " + WideToUtf8(subject.wstring()) + " failed, error " + std::to_string(code);
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& requested, std::string_view bytes, std::string& error,
                         std::chrono::seconds staleAfter) {
    const std::filesystem::path path = ResolveLinkedFile(requested);
    RemoveStaleTemporaryFiles(path, staleAfter);
    std::random_device random;
    ScopedHandle file;
    std::filesystem::path temporary;
    // Only a name that is already taken leads to another try, with a new suffix; other errors end
    // the loop at once.
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        wchar_t suffix[16];
        ::swprintf(suffix, 16, L"%08x", static_cast<unsigned>(random()));
        temporary = TemporaryFilePrefix(path).wstring() + suffix;
        file.reset(::CreateFileW(temporary.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!file) {
        error = lastErrorText("creating a temporary file for", path);
        return false;
    }
    const auto fail = [&](const std::string& what, const std::filesystem::path& subject) {
        // The order matters: closing and deleting may change the last error, and the file, opened
        // without sharing, cannot be deleted while the handle is open.
        error = lastErrorText(what, subject);
        file.reset();
        ::DeleteFileW(temporary.wstring().c_str());
        return false;
    };
    for (std::size_t done = 0; done < bytes.size();) {
        // WriteFile counts in a DWORD, so the size is capped at 1 MiB before the cast: 2.5 MiB
        // goes out as 1, 1 and 0.5 MiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            return fail("writing", temporary);
        }
        done += written;
    }
    // The data must be on the disk before the new name points at it.
    if (!::FlushFileBuffers(file.get())) return fail("flushing", temporary);
    // The one close whose result counts: a failed close may have lost data.
    if (!::CloseHandle(file.take())) return fail("closing", temporary);
    if (!::MoveFileExW(temporary.wstring().c_str(), path.wstring().c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail("replacing", path);
    }
    return true;
}

}  // namespace norvi::platform
