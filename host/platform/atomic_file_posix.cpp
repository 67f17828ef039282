/*
 * Replaces a file's content so that a reader finds either the old bytes or the new ones. The bytes
 * go into a temporary file in the target's folder, which is flushed, closed and renamed over the
 * target, in that order. A failure up to the rename removes the temporary file and leaves the
 * target as it was.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "host/platform/atomic_file.h"
#include "host/platform/scoped_fd.h"

namespace norvi::platform {

namespace {

std::string errnoText(const std::string& what, const std::filesystem::path& path, int error) {
    return what + " " + path.string() + ": " + std::strerror(error);
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& requested, std::string_view bytes, std::string& error,
                         std::chrono::seconds staleAfter) {
    const std::filesystem::path path = ResolveLinkedFile(requested);
    RemoveStaleTemporaryFiles(path, staleAfter);
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    // mkostemp overwrites the six X in place, so name holds the real file name afterwards.
    std::string name = TemporaryFilePrefix(path).string() + "XXXXXX";
    ScopedFd fd(::mkostemp(name.data(), O_CLOEXEC));  // mode 0600
    if (!fd.valid()) {
        error = errnoText("cannot create a temporary file in", folder, errno);
        return false;
    }
    const std::filesystem::path temporary = name;
    const auto fail = [&](const std::string& what, const std::filesystem::path& subject) {
        // The message is built before unlink, which may change errno.
        error = errnoText(what, subject, errno);
        ::unlink(temporary.c_str());
        return false;
    };
    // A write may take only part of the bytes; empty input skips the loop and leaves an empty
    // file.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("cannot write", temporary);
        done += static_cast<std::size_t>(n);
    }
    // The data must be on the disk before the new name points at it.
    if (::fsync(fd.get()) != 0) return fail("cannot flush", temporary);
    // take gives up ownership, so the destructor cannot close the same descriptor number a second
    // time.
    if (::close(fd.take()) != 0) return fail("cannot close", temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot replace", path);
    // And the rename itself must reach the disk (some file systems cannot flush a folder).
    ScopedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The new content is already in place here, so this failure does not mean the old file
    // survived.
    if (dir.valid() && ::fsync(dir.get()) != 0 && errno != EINVAL) {
        error = errnoText("cannot flush the folder", folder, errno);
        return false;
    }
    return true;
}

}  // namespace norvi::platform
