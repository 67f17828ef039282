/*
 * Enciphers text to Base64 and deciphers it again with AES-CBC through OpenSSL. Both directions
 * first pass key and IV through _createEncrypter, then meet in runCipher, which checks the byte
 * lengths and works with a context of its own, so no state is left between calls. Deciphering
 * decodes the Base64 and checks the block length before OpenSSL sees any data. Whatever fails
 * inside is caught once at the top and raised again with the direction's prefix.
 */
#include "app/account_api/aes_helper.h"

#include <exception>
#include <memory>

#include <openssl/evp.h>

#include "app/utils/errors.h"

namespace {

constexpr int kBlockSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Doubles as the byte length check: _createEncrypter calls it just for the exception, runCipher
// for the cipher. Sixteen characters of two UTF-8 bytes each make 32 bytes and so select AES-256.
const EVP_CIPHER* cipherForKey(const QByteArray& keyBytes) {
    switch (keyBytes.size()) {
        case 16: return EVP_aes_128_cbc();
        case 24: return EVP_aes_192_cbc();
        case 32: return EVP_aes_256_cbc();
        default:
            // The length check counts characters; non-ASCII characters make more bytes.
            throw AppException(
                QStringLiteral("密钥的UTF-8字节长度必须是16、24或32（实际%1）").arg(keyBytes.size()));
    }
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard alphabet, "=" padding to a multiple of four, nothing else (no line breaks, no
// URL-safe characters, no missing padding).
QByteArray decodeStrictBase64(const QString& text) {
    const QByteArray ascii = text.toUtf8();
    if (ascii.size() % 4 != 0) {
        throw AppException(QStringLiteral("Base64解码失败: 长度%1不是4的倍数").arg(ascii.size()));
    }
    // "QUI=" has one padding character, so the loop checks its first three bytes. An "=" further
    // left is not counted as padding and fails as a foreign character: "A=BC" is refused at
    // character 2.
    qsizetype padding = 0;
    if (ascii.endsWith("==")) {
        padding = 2;
    } else if (ascii.endsWith('=')) {
        padding = 1;
    }
    for (qsizetype i = 0; i < ascii.size() - padding; ++i) {
        if (base64Value(ascii[i]) < 0) {
            throw AppException(QStringLiteral("Base64解码失败: 第%1个字符不是Base64字符").arg(i + 1));
        }
    }
    const auto result = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        throw AppException(QStringLiteral("Base64解码失败: 格式无效"));
    }
    return *result;
}

QByteArray runCipher(bool encrypt, const QByteArray& keyBytes, const QByteArray& ivBytes,
                     const QByteArray& input) {
    const EVP_CIPHER* cipher = cipherForKey(keyBytes);
    if (ivBytes.size() != kBlockSize) {
        throw AppException(QStringLiteral("初始化向量的UTF-8字节长度必须是16（实际%1）").arg(ivBytes.size()));
    }
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) {
        throw AppException(QStringLiteral("无法创建加密上下文"));
    }
    const auto* key = reinterpret_cast<const unsigned char*>(keyBytes.constData());
    const auto* iv = reinterpret_cast<const unsigned char*>(ivBytes.constData());
    // OpenSSL gets bare pointers without lengths and reads as many bytes as the cipher needs, so
    // both size checks must come before this call.
    if (EVP_CipherInit_ex(context.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1) {
        throw AppException(QStringLiteral("无法初始化AES-CBC"));
    }
    // PKCS#7 is OpenSSL's default padding; set it anyway so the contract is visible here.
    EVP_CIPHER_CTX_set_padding(context.get(), 1);

    // PKCS#7 adds 1 to 16 bytes: 5 bytes become 16, and 16 become 32. One extra block is therefore
    // the most that enciphering can need, and resize() below cuts off what was not written.
    QByteArray output(input.size() + kBlockSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    if (EVP_CipherUpdate(context.get(), out, &written,
                         reinterpret_cast<const unsigned char*>(input.constData()),
                         static_cast<int>(input.size())) != 1) {
        throw AppException(QStringLiteral("AES-CBC处理失败"));
    }
    int finalWritten = 0;
    // Enciphering writes the padded last block here; deciphering checks and strips the padding,
    // which is why this step's message blames the key or the data.
    if (EVP_CipherFinal_ex(context.get(), out + written, &finalWritten) != 1) {
        throw AppException(encrypt ? QStringLiteral("AES-CBC处理失败")
                                   : QStringLiteral("PKCS#7填充无效（密钥不匹配或数据已损坏）"));
    }
    output.resize(written + finalWritten);
    return output;
}

}  // namespace

QByteArray AesHelper::_createEncrypter(const QString& key, const QString& iv) const {
    const auto keyLength = key.length();
    if (keyLength != 16 && keyLength != 24 && keyLength != 32) {
        throw AppException(QStringLiteral("密钥长度必须是16位（AES-128）、24位（AES-192）或32位（AES-256）"));
    }
    if (iv.length() != 16) {
        throw AppException(QStringLiteral("初始化向量长度必须是16位"));
    }
    const QByteArray keyBytes = key.toUtf8();
    // The result is dropped; the call is here to raise for a key with the right character count
    // but the wrong byte count, such as 15 ASCII letters and one "é", 17 bytes.
    cipherForKey(keyBytes);
    return keyBytes;
}

QByteArray AesHelper::_createIV(const QString& iv) const {
    return iv.toUtf8();
}

QString AesHelper::encryptString(const QString& plainText, const QString& key, const QString& iv) const {
    try {
        const QByteArray keyBytes = _createEncrypter(key, iv);
        const QByteArray cipherBytes = runCipher(true, keyBytes, _createIV(iv), plainText.toUtf8());
        return QString::fromLatin1(cipherBytes.toBase64());
    } catch (const std::exception& error) {
        throw AppException(QStringLiteral("加密失败: ") + errorMessage(error));
    }
}

QString AesHelper::decryptString(const QString& cipherText, const QString& key, const QString& iv) const {
    try {
        const QByteArray keyBytes = _createEncrypter(key, iv);
        const QByteArray ivBytes = _createIV(iv);
        const QByteArray cipherBytes = decodeStrictBase64(cipherText);
        // An empty text decodes to no bytes and is refused here: PKCS#7 leaves at least one block,
        // even for an empty plain text.
        if (cipherBytes.isEmpty() || cipherBytes.size() % kBlockSize != 0) {
            throw AppException(
                QStringLiteral("密文长度必须是16字节的正整数倍（实际%1字节）").arg(cipherBytes.size()));
        }
        const QByteArray plainBytes = runCipher(false, keyBytes, ivBytes, cipherBytes);
        // Malformed UTF-8 becomes U+FFFD rather than a failure.
        return QString::fromUtf8(plainBytes);
    } catch (const std::exception& error) {
        throw AppException(QStringLiteral("解密失败: ") + errorMessage(error));
    }
}
