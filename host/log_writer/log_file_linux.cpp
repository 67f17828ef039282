/*
 * Implements the append-only log file on POSIX calls, with the descriptor owned by a scoped object
 * that closes it. Open drops any earlier descriptor before taking a new one, and Write and
 * RefersTo fail at once when none is held. RenameNoReplace moves a file without replacing an
 * existing one, even where the file system lacks a direct call for it.
 */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include "host/log_writer/log_file.h"

namespace norvi::logfile {

namespace {
std::error_code LastError() {
    // errno values belong to the generic category, so callers can compare the result with
    // std::errc values such as file_exists.
    return {errno, std::generic_category()};
}
}  // namespace

AppendFile::~AppendFile() = default;
AppendFile::AppendFile(AppendFile&& other) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&& other) noexcept = default;

bool AppendFile::IsOpen() const {
    return file_.valid();
}

bool AppendFile::Open(const std::filesystem::path& path, std::error_code& ec) {
    Close();
    // O_APPEND makes every write land at the end, whoever else appended or truncated meanwhile.
    // Owner-only, and never through a link planted at the file's place.
    file_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file_.valid()) {
        ec = LastError();
        return false;
    }
    // A file from an older version may still be readable by others.
    struct stat info {};
    // Tightens only a file this user owns: mode 0644 & 0077 leaves 0044, so it becomes 0600. A
    // failure here does not fail Open.
    if (::fstat(file_.get(), &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 0077) != 0) {
        ::fchmod(file_.get(), 0600);
    }
    ec.clear();
    return true;
}

bool AppendFile::Write(std::string_view bytes, std::error_code& ec) {
    if (!IsOpen()) {
        ec = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    const int fd = file_.get();
    // One pass normally writes everything; a partial write continues with the rest, and an
    // interrupted one is retried. Empty input succeeds without a write.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            ec = LastError();
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    ec.clear();
    return true;
}

bool AppendFile::RefersTo(const std::filesystem::path& path) const {
    if (!IsOpen()) return false;
    struct stat open_stat {};
    struct stat path_stat {};
    if (::fstat(file_.get(), &open_stat) != 0) return false;
    if (::stat(path.c_str(), &path_stat) != 0) return false;
    // Inode numbers are unique only within one device, so both must match.
    return open_stat.st_dev == path_stat.st_dev && open_stat.st_ino == path_stat.st_ino;
}

void AppendFile::Close() {
    file_.reset();
}

std::string_view NativeLineBreak() {
    return "\n";
}

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code& ec) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        ec.clear();
        return true;
    }
    // Only "not supported" errors reach the fallback; an existing target is reported here as
    // EEXIST.
    if (errno != EINVAL && errno != ENOSYS) {
        ec = LastError();
        return false;
    }
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) {
        ec = LastError();
        return false;
    }
    if (::unlink(from.c_str()) != 0) {
        // Saved before the next unlink, which can overwrite errno.
        ec = LastError();
        ::unlink(to.c_str());
        return false;
    }
    ec.clear();
    return true;
}

std::tm LocalTime(std::time_t t) {
    std::tm result{};
    ::localtime_r(&t, &result);
    return result;
}

}  // namespace norvi::logfile
