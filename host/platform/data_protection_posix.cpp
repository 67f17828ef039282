/*
 * Seals small secrets with AES-256-GCM under a key read from a file. Both directions ask
 * DataProtectionKeyFile for the path and load the key afresh on each call, so the only state
 * shared between calls is the path override and its mutex. Protecting creates the key when the
 * file does not exist yet, then seals; unprotecting fails without a key. The key lives on the
 * stack just for the call and is wiped when it goes out of scope.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include "host/platform/data_protection.h"
#include "host/platform/scoped_fd.h"

namespace norvi::platform {
namespace {

constexpr std::size_t kKeySize = 32;
// This is the nonce length OpenSSL uses for GCM by default, so seal and unseal need not set it.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// A function-local static is built on first use, so it is ready even for a call made during static
// initialization.
std::mutex& keyPathMutex() {
    static std::mutex mutex;
    return mutex;
}

// Touch it only with keyPathMutex held; an empty path means there is no override.
std::filesystem::path& keyPathOverride() {
    static std::filesystem::path path;
    return path;
}

std::filesystem::path defaultKeyFile() {
    std::filesystem::path base;
    // Only an absolute path is accepted: with XDG_DATA_HOME set to data, the choice falls through
    // to HOME.
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr && dataHome[0] == '/') {
        base = dataHome;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return {};
    }
    return base / "Norvi" / "data_protection.key";
}

std::string errnoText(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

struct Key {
    unsigned char bytes[kKeySize] = {};
    // Runs on every way out of the callers, early returns included; OPENSSL_cleanse is a wipe the
    // compiler does not drop as a dead store.
    ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Reads an existing key file; never creates one.
bool readKey(const std::filesystem::path& path, Key& key, std::string& error) {
    // O_NOFOLLOW makes the open fail when the key file itself is a symlink.
    ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) {
        error = errnoText("cannot open key file", path);
        return false;
    }
    struct stat info {};
    // The checks use the open descriptor, so they describe the very file that is read below, even
    // if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size != static_cast<off_t>(kKeySize)) {
        error = "key file " + path.string() + " is not a " + std::to_string(kKeySize) + "-byte regular file";
        return false;
    }
    std::size_t done = 0;
    while (done < kKeySize) {
        // A read may return fewer bytes than asked for, so the loop goes on from done until all 32
        // are there.
        const ssize_t n = ::read(fd.get(), key.bytes + done, kKeySize - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = errnoText("cannot read key file", path);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Missing parents are made first by recursion: if only /home/u exists, /home/u/.local/share/Norvi
// takes three mkdir calls, each with mode 0700. Folders that already exist keep their mode.
bool makePrivateDirectory(const std::filesystem::path& dir, std::string& error) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return true;
    if (!dir.parent_path().empty() && dir.parent_path() != dir &&
        !makePrivateDirectory(dir.parent_path(), error)) {
        return false;
    }
    // EEXIST is no failure, since another process may have made the folder after the check above.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = errnoText("cannot create folder", dir);
        return false;
    }
    return true;
}

// Creates the key on first use. The key is written to a private temporary file and linked
// into place, so a concurrent process sees either no key or a whole one, and never replaces
// an existing key (which would make every stored secret unreadable).
bool createKey(const std::filesystem::path& path, Key& key, std::string& error) {
    if (!makePrivateDirectory(path.parent_path(), error)) return false;
    if (RAND_bytes(key.bytes, static_cast<int>(kKeySize)) != 1) {
        error = "random generator failed";
        return false;
    }
    // It must be in the key's own folder, because a hard link cannot cross file systems.
    std::string tmpl = (path.parent_path() / ".data_protection.key.XXXXXX").string();
    ScopedFd fd(::mkstemp(tmpl.data()));  // mode 0600
    if (!fd.valid()) {
        error = errnoText("cannot create key file in", path.parent_path());
        return false;
    }
    const std::filesystem::path tmp = tmpl;
    // The flush comes before the link, so the final name never points at a key whose bytes are not
    // yet on the disk.
    bool written = ::fchmod(fd.get(), 0600) == 0 &&
                   ::write(fd.get(), key.bytes, kKeySize) == static_cast<ssize_t>(kKeySize) &&
                   ::fsync(fd.get()) == 0;
    if (!written) {
        error = errnoText("cannot write key file", tmp);
        ::unlink(tmp.c_str());
        return false;
    }
    fd.reset();
    const int linked = ::link(tmp.c_str(), path.c_str());
    // Saved because unlink may change errno, and the branches below depend on the result of link.
    const int linkErrno = errno;
    ::unlink(tmp.c_str());
    if (linked != 0) {
        // readKey overwrites the key generated here with the winner's, so both processes seal with
        // the same one.
        if (linkErrno == EEXIST) return readKey(path, key, error);  // another process won
        errno = linkErrno;
        error = errnoText("cannot create key file", path);
        return false;
    }
    // The key's name must reach the disk too: passwords sealed with a key lost in a power cut
    // could never be opened again.
    ScopedFd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid() && ::fsync(dir.get()) != 0 && errno != EINVAL) {
        error = errnoText("cannot flush folder", path.parent_path());
        return false;
    }
    return true;
}

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Blob layout: 12-byte nonce, ciphertext, 16-byte GCM tag.
std::optional<std::string> seal(const Key& key, std::string_view plain) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // Five plain bytes give a blob of 12 + 5 + 16 = 33 bytes.
    std::string blob(kNonceSize + plain.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    // The nonce is drawn anew for each blob, since GCM loses its protection if one repeats under
    // the same key. Sealing the same text twice therefore gives different blobs.
    if (!ctx || RAND_bytes(out, kNonceSize) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, out) != 1) {
        return std::nullopt;
    }
    int len = 0;
    // Empty input skips this step and still gets a tag, which makes a blob of 28 bytes.
    if (!plain.empty() && EVP_EncryptUpdate(ctx.get(), out + kNonceSize, &len,
                                            reinterpret_cast<const unsigned char*>(plain.data()),
                                            static_cast<int>(plain.size())) != 1) {
        return std::nullopt;
    }
    int finalLen = 0;
    // GCM adds no padding, so the ciphertext is as long as the plain text and this call writes no
    // bytes, but it must run before the tag can be fetched.
    if (EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + len, &finalLen) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + kNonceSize + plain.size()) !=
            1) {
        return std::nullopt;
    }
    return blob;
}

std::optional<std::string> unseal(const Key& key, std::string_view blob) {
    // Anything under 28 bytes cannot hold a nonce and a tag; without this check the subtraction
    // below would wrap around.
    if (blob.size() < kNonceSize + kTagSize) return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
    const std::size_t cipherSize = blob.size() - kNonceSize - kTagSize;
    std::string plain(cipherSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, in) != 1) {
        return std::nullopt;
    }
    int len = 0;
    if (cipherSize > 0 &&
        EVP_DecryptUpdate(ctx.get(), out, &len, in + kNonceSize, static_cast<int>(cipherSize)) != 1) {
        return std::nullopt;
    }
    // Copied because the control call takes a pointer to non-const data.
    std::string tag(blob.substr(kNonceSize + cipherSize));
    int finalLen = 0;
    // The tag has to be set before the final call, which compares it with the one computed from
    // the data. Until that succeeds, plain holds unverified bytes.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + len, &finalLen) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

}  // namespace

void SetDataProtectionKeyFile(const std::filesystem::path& path) {
    std::lock_guard lock(keyPathMutex());
    keyPathOverride() = path;
}

std::filesystem::path DataProtectionKeyFile() {
    std::lock_guard lock(keyPathMutex());
    // The returned path is copied before the lock is released, so a concurrent change of the
    // override cannot disturb it.
    return keyPathOverride().empty() ? defaultKeyFile() : keyPathOverride();
}

DataProtectionResult ProtectForCurrentUser(std::string_view plain) {
    DataProtectionResult result;
    const std::filesystem::path path = DataProtectionKeyFile();
    if (path.empty()) {
        result.error = "no home folder for the key file";
        return result;
    }
    Key key;
    // Kept apart from result.error, so that a key missing on first use leaves no message in a
    // successful result.
    std::string readError;
    if (!readKey(path, key, readError)) {
        // symlink_status does not follow links, so even a dangling link counts as existing and no
        // key is created in its place.
        std::error_code ec;
        // Only a key that does not exist yet is created; an unreadable one is left alone.
        if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) {
            result.error = readError;
            return result;
        }
        if (!createKey(path, key, result.error)) return result;
    }
    auto blob = seal(key, plain);
    if (!blob) {
        result.error = "encryption failed";
        return result;
    }
    result.ok = true;
    result.data = std::move(*blob);
    return result;
}

DataProtectionResult UnprotectForCurrentUser(std::string_view blob) {
    DataProtectionResult result;
    const std::filesystem::path path = DataProtectionKeyFile();
    if (path.empty()) {
        result.error = "no home folder for the key file";
        return result;
    }
    Key key;
    // A new key could not open an existing blob, so a missing file is simply an error here.
    if (!readKey(path, key, result.error)) return result;
    auto plain = unseal(key, blob);
    // A blob that is too short, altered or sealed under another key ends here with the same
    // message.
    if (!plain) {
        result.error = "the protected data does not match the key in " + path.string();
        return result;
    }
    result.ok = true;
    result.data = std::move(*plain);
    return result;
}

}  // namespace norvi::platform
