#pragma once

#include <QByteArray>
#include <QString>

// AES-CBC with PKCS#7 padding over UTF-8 text, carried as standard Base64. The AES variant
// follows the key's byte length (16, 24 or 32). Stateless; failures are AppException with
// "加密失败: " / "解密失败: " in front of the cause.
class AesHelper {
public:
    QString encryptString(const QString& plainText, const QString& key, const QString& iv) const;
    QString decryptString(const QString& cipherText, const QString& key, const QString& iv) const;

    // Checks the key and IV lengths (in characters) and returns the AES key bytes.
    QByteArray _createEncrypter(const QString& key, const QString& iv) const;
    QByteArray _createIV(const QString& iv) const;
};
