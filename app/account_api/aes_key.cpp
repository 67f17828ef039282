/*
 * Turns the build's UTF-8 key and IV constants into text; the coroutine getters finish without
 * suspending, with the same values.
 */
#include "app/account_api/aes_key.h"

#include "norvi_settings.h"

QString AesKey::keyText() {
    return QString::fromUtf8(norvi::settings::kPayloadKey).left(16);
}

QString AesKey::ivText() {
    return QString::fromUtf8(norvi::settings::kPayloadIv);
}

QCoro::Task<QString> AesKey::getKey() const {
    co_return keyText();
}

QCoro::Task<QString> AesKey::getIv() const {
    co_return ivText();
}
