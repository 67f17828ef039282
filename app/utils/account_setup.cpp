/*
 * Stores an account's settings, downloads the sing-box profile and stores that too, reporting the
 * result as an Outcome. save() takes form input and importAccount() an import string; after
 * checking it, both write through AppConfigService and then await fetchAndStoreProfile(). That
 * request is handed no credentials, so the settings have to be saved before it. An std::exception
 * from either step is logged and becomes a failed Outcome, and the SingboxConfigService cache is
 * cleared only after both have succeeded.
 */
#include "app/utils/account_setup.h"

#include "app/models/api_singbox_config_model.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/logger_service.h"
#include "app/services/singbox_config_service.h"
#include "app/utils/account_import.h"
#include "app/utils/api_client.h"
#include "app/utils/errors.h"

namespace {
const QString kTag = QStringLiteral("[AccountSetup] ");
}

QCoro::Task<void> AccountSetup::fetchAndStoreProfile() {
    const OrderedJson answer = co_await ApiClient::requestUserInfo();
    // Converted before the profile store is touched: an answer that makes fromJson() throw leaves
    // the stored profile as it was.
    const auto model = ApiSingboxConfigModel::fromJson(answer);
    LoggerService::i(kTag + QStringLiteral("API数据模型转换成功"));
    auto& profile = ApiSingboxService::instance();
    co_await profile.init();
    co_await profile.saveSingboxConfig(model);
    LoggerService::i(kTag + QStringLiteral("SingBox配置保存成功"));
}

QCoro::Task<AccountSetup::Outcome> AccountSetup::save(QString username, QString password, bool enableIpv6) {
    LoggerService::i(kTag + QStringLiteral("开始保存设置..."));
    username = username.trimmed();
    password = password.trimmed();
    // Tested after trimming, so a password of blanks alone counts as empty. With both fields empty
    // the message asks for the user name.
    if (username.isEmpty() || password.isEmpty()) {
        LoggerService::w(kTag + QStringLiteral("表单验证失败"));
        co_return Outcome{false, username.isEmpty() ? QStringLiteral("请输入用户名") : QStringLiteral("请输入密码")};
    }
    try {
        LoggerService::i(kTag + QStringLiteral("开始保存基础配置到本地..."));
        co_await AppConfigService::instance().saveConfig(username, password, enableIpv6);
        LoggerService::i(kTag + QStringLiteral("基础配置保存成功"));
        LoggerService::i(kTag + QStringLiteral("开始请求远程APP信息..."));
        co_await fetchAndStoreProfile();
    } catch (const std::exception& e) {
        LoggerService::e(kTag + QStringLiteral("保存设置失败"), e);
        co_return Outcome{false, QStringLiteral("保存设置失败: ") + errorText(e)};
    }
    SingboxConfigService::instance().clearCache();
    LoggerService::i(kTag + QStringLiteral("所有保存操作完成"));
    co_return Outcome{true, QStringLiteral("设置保存成功")};
}

QCoro::Task<AccountSetup::Outcome> AccountSetup::importAccount(QString text, std::optional<bool> enableIpv6) {
    const auto parsed = AccountImport::parse(text);
    // Set as soon as decoding succeeds, even when the shape is wrong: "user:pw" without "#" is
    // logged as "user:***" and then refused below.
    if (!parsed.redactedText.isEmpty()) {
        LoggerService::i(kTag + QStringLiteral("导入字符串解码成功: ") + parsed.redactedText);
    }
    // Only decoding failures get the prefix and an error line; the other refusals are returned
    // exactly as parse() worded them.
    if (parsed.status == AccountImport::Status::DecodeFailed) {
        LoggerService::e(kTag + QStringLiteral("导入失败"), parsed.message);
        co_return Outcome{false, QStringLiteral("导入失败: ") + parsed.message};
    }
    if (!parsed.ok()) co_return Outcome{false, parsed.message};
    if (parsed.schemeAdded) {
        LoggerService::i(kTag + QStringLiteral("URL 自动添加 https:// 前缀: ") + parsed.apiUrl);
    }
    LoggerService::i(kTag + QStringLiteral("解析导入数据:"));
    LoggerService::i(QStringLiteral("  - username: ") + parsed.username);
    // Only the length is logged, never the password itself.
    LoggerService::i(QStringLiteral("  - password: %1位").arg(parsed.password.size()));
    LoggerService::i(QStringLiteral("  - apiUrl: ") + parsed.apiUrl);
    try {
        auto& config = AppConfigService::instance();
        co_await config.init();
        // Without a choice from the caller the stored one is written back: nullopt with a stored
        // true saves true, while an explicit false saves false.
        const bool ipv6 = enableIpv6.value_or(config.enableIpv6());
        co_await config.saveConfig(parsed.username, parsed.password, ipv6, parsed.apiUrl);
        LoggerService::i(kTag + QStringLiteral("配置保存成功，开始拉取数据..."));
        co_await fetchAndStoreProfile();
    } catch (const std::exception& e) {
        LoggerService::e(kTag + QStringLiteral("导入失败"), e);
        co_return Outcome{false, QStringLiteral("导入失败: ") + errorText(e)};
    }
    SingboxConfigService::instance().clearCache();
    co_return Outcome{true, QStringLiteral("导入成功")};
}
