#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace norvi::platform {

// Replaces the file at `path` with `bytes` so that a reader, or the next start after a crash,
// a kill or a power cut, finds either the old content or the new one, whole. The bytes go to a
// temporary file in the same folder ("." + name + ".tmp-" + random), which is flushed to the disk
// and then renamed over `path` (POSIX: rename(2), then the folder is flushed; Windows:
// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). The file is owner-only
// (0600) on POSIX; on Windows it inherits the folder's access rights. A symbolic link at `path` is
// followed: the file it points to is replaced, as QSaveFile does.
//
// Returns false with an English `error` when any step fails (a full disk included): `path` is
// then untouched and the temporary file is removed. The folder must exist. Temporary files of
// `path` that a killed writer left behind and that are older than `staleAfter` are removed first.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string& error,
                         std::chrono::seconds staleAfter = std::chrono::minutes(5));

// Removes the temporary files of `path` that are older than `staleAfter` (a killed writer's);
// younger ones may belong to a writer still at work. Failures are ignored.
void RemoveStaleTemporaryFiles(const std::filesystem::path& path, std::chrono::seconds staleAfter);

// `path`, or the file a symbolic link there points to.
std::filesystem::path ResolveLinkedFile(const std::filesystem::path& path);

// The prefix of the temporary files of `path`, for writers that stage files of their own next
// to it and want them cleared the same way.
std::filesystem::path TemporaryFilePrefix(const std::filesystem::path& path);

}  // namespace norvi::platform
