#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace norvi::platform {

// Per-user protection of small secrets (the stored account password).
//
// Contract, for every OS implementation:
// - ProtectForCurrentUser turns `plain` into an opaque blob that only UnprotectForCurrentUser,
//   run by the same OS user on the same machine, turns back into `plain`. The blob is binary
//   (callers encode it as text) and never contains `plain` in the clear.
// - Both report failure with ok == false and an English `error`; they never throw and never
//   crash on a blob that is truncated, tampered with or made by another user or key.
// - Unprotect never creates key material; Protect may create it on first use.
// - Both may block briefly on the file system or the OS key service; neither keeps state
//   besides the key location below.
//
// Windows: DPAPI (CryptProtectData / CryptUnprotectData, no UI). Elsewhere: AES-256-GCM under a
// random 256-bit key kept in a file readable only by its owner (mode 0600, folder 0700).
struct DataProtectionResult {
    bool ok = false;
    std::string data;   // the blob (Protect) or the plain bytes (Unprotect) when ok
    std::string error;  // why it failed when !ok
};

DataProtectionResult ProtectForCurrentUser(std::string_view plain);
DataProtectionResult UnprotectForCurrentUser(std::string_view blob);

// Where the key file lives on systems that keep one (ignored on Windows). Defaults to
// $XDG_DATA_HOME/Norvi/data_protection.key, or ~/.local/share/Norvi/data_protection.key.
// Tests point it into a temporary folder; an empty path restores the default.
void SetDataProtectionKeyFile(const std::filesystem::path& path);
std::filesystem::path DataProtectionKeyFile();

}  // namespace norvi::platform
