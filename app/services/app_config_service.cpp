/*
 * Keeps the account settings in the preferences store, with the password in protected form.
 * Getters build a PreferenceReader for each call, so they see store_ as soon as init() has set it.
 * setPassword() passes its value through protect(); password() passes the stored text back through
 * unprotect() and notes in passwordSet_ whether a password came out, and isConfigComplete()
 * answers from that note. saveConfig() opens the store if needed, writes through the setters, then
 * reads the values back for the log.
 */
#include "app/services/app_config_service.h"

#include <QByteArray>
#include <string>

#include "app/logging/logger_service.h"
#include "app/services/preference_reader.h"
#include "app/services/preferences_store.h"
#include "app/utils/errors.h"
#include "host/platform/data_protection.h"
#include "norvi_settings.h"

namespace {

// Saved values are found by these exact keys; after a rename the getter finds nothing under the
// new key and returns its default.
constexpr auto kApiUrlKey = "api_url";
constexpr auto kUsernameKey = "username";
constexpr auto kPasswordKey = "password";
constexpr auto kEnableIpv6Key = "enable_ipv6";

// Stored form of a protected password: this prefix, then Base64 of the protected bytes.
// A value without it is a password stored in the clear by an earlier version.
const QString kProtectedPrefix = QStringLiteral("protected:v1:");

QString protect(const QString& password) {
    // An empty password is stored as empty text without the prefix, which unprotect() hands back
    // unchanged, so it reads as not set.
    if (password.isEmpty()) return QString();
    const QByteArray plain = password.toUtf8();
    const auto result =
        norvi::platform::ProtectForCurrentUser(std::string_view(plain.constData(), plain.size()));
    // This throws before setPassword() reaches setValue(), so a failed protection leaves the
    // stored password as it was and does not write the clear text.
    if (!result.ok) {
        throw PreferencesError("cannot protect the password: " + result.error);
    }
    return kProtectedPrefix +
           QString::fromLatin1(
               QByteArray(result.data.data(), static_cast<qsizetype>(result.data.size())).toBase64());
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

QCoro::Task<void> AppConfigService::init() {
    store_ = co_await preferences_.open();
}

QString AppConfigService::unprotect(const QString& stored) const {
    if (!stored.startsWith(kProtectedPrefix)) return stored;
    // For "protected:v1:QUJD" the 13 characters of the prefix are cut off and "QUJD" decodes to
    // the bytes "ABC". Without the abort option Qt skips invalid characters, and damaged bytes
    // would go on to unprotect_.
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(kProtectedPrefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        LoggerService::w("[AppConfigService] 已保存的密码格式无效，按未设置处理");
        return QString();
    }
    const auto result = unprotect_(
        std::string_view(decoded.decoded.constData(), static_cast<std::size_t>(decoded.decoded.size())));
    if (!result.ok) {
        LoggerService::w("[AppConfigService] 无法解密已保存的密码，按未设置处理: " +
                         QString::fromStdString(result.error));
        return QString();
    }
    return QString::fromUtf8(result.data.data(), static_cast<qsizetype>(result.data.size()));
}

QString AppConfigService::text(const char* key, const QString& fallback) const {
    return PreferenceReader(store_, kWrongStoredType).text(key, fallback);
}

QString AppConfigService::apiUrl() const {
    return text(kApiUrlKey, QString::fromUtf8(norvi::settings::kDefaultApiUrl));
}

QString AppConfigService::username() const {
    return text(kUsernameKey, QString());
}

QString AppConfigService::password() const {
    const QString stored = text(kPasswordKey, QString());
    QString plain = unprotect(stored);
    // A password that could not be unprotected is noted as not set too, and that answer holds
    // until the stored form changes or password() is called again.
    passwordSet_ = PasswordSet{stored, !plain.isEmpty()};
    return plain;
}

bool AppConfigService::enableIpv6() const {
    return PreferenceReader(store_, kWrongStoredType).flag(kEnableIpv6Key, false);
}

bool AppConfigService::isConfigComplete() const {
    if (username().isEmpty()) return false;
    // Unprotects only when nothing is noted yet or the stored form differs from the noted one.
    // password() fills passwordSet_ before it returns, so the dereference below has a value.
    if (!passwordSet_ || passwordSet_->stored != text(kPasswordKey, QString())) (void)password();
    return passwordSet_->set;
}

// Like the other setters this has no suspension point, and a QCoro::Task starts at the call, so
// the write is over on return. An exception stays in the task and comes out when it is awaited.
QCoro::Task<void> AppConfigService::setApiUrl(const QString& value) {
    if (store_ != nullptr) store_->setValue(kApiUrlKey, value);
    co_return;
}

QCoro::Task<void> AppConfigService::setUsername(const QString& value) {
    if (store_ != nullptr) store_->setValue(kUsernameKey, value);
    co_return;
}

QCoro::Task<void> AppConfigService::setPassword(const QString& value) {
    if (store_ != nullptr) store_->setValue(kPasswordKey, protect(value));
    co_return;
}

QCoro::Task<void> AppConfigService::setEnableIpv6(bool value) {
    if (store_ != nullptr) store_->setValue(kEnableIpv6Key, value);
    co_return;
}

// The arguments are taken by value because init() may suspend, and references to a caller's
// temporaries could dangle by then.
QCoro::Task<void> AppConfigService::saveConfig(QString username, QString password, bool enableIpv6,
                                               std::optional<QString> apiUrl) {
    LoggerService::i("[AppConfigService] 开始保存基础配置...");
    LoggerService::i("  - 传入参数:");
    LoggerService::i("    - username: " + username);
    LoggerService::i("    - password: " + (password.isEmpty()
                                               ? QStringLiteral("未提供")
                                               : "已提供(" + QString::number(password.size()) + "位)"));
    LoggerService::i("    - enableIpv6: " + boolText(enableIpv6));
    LoggerService::i("    - apiUrl: " + (apiUrl ? *apiUrl : QStringLiteral("未提供")));

    // This stands outside the try block, so a failure to open the store reaches the caller without
    // the failure lines below.
    if (store_ == nullptr) {
        LoggerService::i("[AppConfigService] 偏好存储尚未初始化，正在初始化...");
        co_await init();
    }

    try {
        // The writes run here, before the first await, so one that fails does not keep the others
        // from being stored. The awaits then rethrow in order: if user name and password both
        // fail, the caller sees the user name's error.
        auto usernameWrite = setUsername(username);
        auto passwordWrite = setPassword(password);
        auto ipv6Write = setEnableIpv6(enableIpv6);
        std::optional<QCoro::Task<void>> urlWrite;
        if (apiUrl) urlWrite.emplace(setApiUrl(*apiUrl));
        co_await std::move(usernameWrite);
        co_await std::move(passwordWrite);
        co_await std::move(ipv6Write);
        if (urlWrite) co_await std::move(*urlWrite);

        LoggerService::i("[AppConfigService] 基础配置保存完成");
        LoggerService::i("[AppConfigService] 验证保存结果:");
        LoggerService::i("  - username: " + this->username());
        // This read also refreshes passwordSet_, so isConfigComplete() below need not unprotect
        // again.
        const QString saved = this->password();
        LoggerService::i("  - password: " + (saved.isEmpty()
                                                 ? QStringLiteral("未保存")
                                                 : "已保存(" + QString::number(saved.size()) + "位)"));
        LoggerService::i("  - enableIpv6: " + boolText(this->enableIpv6()));
        LoggerService::i("  - apiUrl: " + this->apiUrl());
        LoggerService::i("  - 配置完整性: " + boolText(isConfigComplete()));
    } catch (const std::exception& error) {
        LoggerService::i("[AppConfigService] 保存基础配置失败:");
        LoggerService::i("  - 错误类型: " + errorTypeName(error));
        LoggerService::i("  - 错误信息: " + errorMessage(error));
        throw;
    }
}
