#include "host/platform/data_protection.h"

// wincrypt.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

namespace norvi::platform {

namespace {

std::string ErrorText(const char* what) {
    return std::string(what) + " failed, error " + std::to_string(::GetLastError());
}

// Frees the buffer DPAPI allocates for its output.
struct LocalBlob {
    DATA_BLOB blob{0, nullptr};
    ~LocalBlob() {
        if (blob.pbData) {
            ::SecureZeroMemory(blob.pbData, blob.cbData);
            ::LocalFree(blob.pbData);
        }
    }
};

DATA_BLOB InputBlob(std::string_view bytes) {
    // DPAPI does not write to its input; the cast only satisfies the C signature.
    return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

DataProtectionResult ProtectForCurrentUser(std::string_view plain) {
    DataProtectionResult result;
    DATA_BLOB in = InputBlob(plain);
    LocalBlob out;
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        result.error = ErrorText("CryptProtectData");
        return result;
    }
    result.data.assign(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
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
    LocalBlob out;
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &out.blob)) {
        result.error = ErrorText("CryptUnprotectData");
        return result;
    }
    result.data.assign(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
    result.ok = true;
    return result;
}

// DPAPI keeps its keys in the user's profile; there is no key file on Windows.
void SetDataProtectionKeyFile(const std::filesystem::path& /*path*/) {}

std::filesystem::path DataProtectionKeyFile() {
    return {};
}

}  // namespace norvi::platform
