#include "host/platform/data_protection.h"

// wincrypt.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include "host/platform/scoped_handle_win.h"

namespace norvi::platform {

namespace {

std::string ErrorText(const char* what) {
    return std::string(what) + " failed, error " + std::to_string(::GetLastError());
}

// Copies the buffer DPAPI allocated for its output, then wipes and frees it: it may hold the
// plain secret.
std::string TakeOutput(const DATA_BLOB& blob) {
    const ScopedLocalMemory owner(blob.pbData);
    std::string data(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    if (blob.pbData) ::SecureZeroMemory(blob.pbData, blob.cbData);
    return data;
}

DATA_BLOB InputBlob(std::string_view bytes) {
    // DPAPI does not write to its input; the cast only satisfies the C signature.
    return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

DataProtectionResult ProtectForCurrentUser(std::string_view plain) {
    DataProtectionResult result;
    DATA_BLOB in = InputBlob(plain);
    DATA_BLOB out{0, nullptr};
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        result.error = ErrorText("CryptProtectData");
        return result;
    }
    result.data = TakeOutput(out);
    result.ok = true;
    return result;
}

DataProtectionResult UnprotectForCurrentUser(std::string_view blob) {
    DataProtectionResult result;
    if (blob.empty()) {
        result.error = "empty protected data";
        return result;
    }
    DATA_BLOB in = InputBlob(blob);
    DATA_BLOB out{0, nullptr};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        result.error = ErrorText("CryptUnprotectData");
        return result;
    }
    result.data = TakeOutput(out);
    result.ok = true;
    return result;
}

// DPAPI keeps its keys in the user's profile; there is no key file on Windows.
void SetDataProtectionKeyFile(const std::filesystem::path& /*path*/) {}

std::filesystem::path DataProtectionKeyFile() {
    return {};
}

}  // namespace norvi::platform
