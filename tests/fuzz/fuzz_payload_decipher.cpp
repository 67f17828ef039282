// The enciphered payload of an account-API answer: Base64 text deciphered with the build's key.
#include <cstddef>
#include <cstdint>

#include "app/account_api/aes_helper.h"
#include "app/utils/errors.h"
#include "norvi_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString cipherText =
        QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString key = QString::fromLatin1(norvi::settings::kPayloadKey);
    const QString iv = QString::fromLatin1(norvi::settings::kPayloadIv);
    try {
        const QString plain = AesHelper().decryptString(cipherText, key, iv);
        // Whatever deciphers must encipher back to a text that deciphers to the same.
        if (AesHelper().decryptString(AesHelper().encryptString(plain, key, iv), key, iv) != plain)
            __builtin_trap();
    } catch (const AppException&) {
    }
    return 0;
}
