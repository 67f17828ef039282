/*
 * Stores the account's settings, fetches its profile with them and stores that as well. Typed
 * values enter through save() and an import text through importAccount(); after their own checks
 * both write the settings and then share fetchAndStoreProfile(). That step reads the request back
 * from the configuration, so the settings must be stored first. Standard exceptions from these
 * steps become an Outcome, and settings already written stay in place when the fetch fails. The
 * configuration file's cache is cleared only after everything succeeded.
 */
#include "app/flows/account_setup.h"

#include "app/account_api/api_client.h"
#include "app/logging/logger_service.h"
#include "app/models/api_singbox_config_model.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/app_info_service.h"
#include "app/services/singbox_config_service.h"
#include "app/utils/account_import.h"
#include "app/utils/errors.h"

namespace {
AccountSetup::Outcome outcome(bool ok, const QString& message) {
    AccountSetup::Outcome result;
    result.ok = ok;
    result.message = message;
    return result;
}
}  // namespace

AccountSetup::AccountSetup(AppConfigService& config, AppInfoService& identity, ApiSingboxService& profile,
                           SingboxConfigService& configFile)
    : config_(config), identity_(identity), profile_(profile), configFile_(configFile) {}

// Copies the values the configuration holds at this moment, so callers await config_.init() first.
AccountRequest AccountSetup::storedRequest() const {
    return AccountRequest{
        .apiUrl = config_.apiUrl(),
        .username = config_.username(),
        .password = config_.password(),
        .identity = {identity_.imei(), identity_.channel(), identity_.platform(), identity_.systemVersion()},
    };
}

// Uses the settings as stored and leaves the request to the profile service. Unlike save() and
// importAccount(), it catches nothing: a failure reaches whoever awaits it.
QCoro::Task<void> AccountSetup::refreshProfile() {
    co_await config_.init();
    co_await profile_.requestUserInfo(storedRequest());
}

QCoro::Task<AccountSetup::Outcome> AccountSetup::save(QString username, QString password, bool enableIpv6) {
    return save(std::move(username), std::move(password), enableIpv6, Steps());
}

QCoro::Task<AccountSetup::Outcome> AccountSetup::importAccount(QString text, std::optional<bool> enableIpv6) {
    return importAccount(std::move(text), enableIpv6, Steps());
}

// `steps` is a reference used across waits. It stays valid because save() and importAccount() hold
// their own copy and await this task before they end.
QCoro::Task<void> AccountSetup::fetchAndStoreProfile(const Steps& steps) {
    const QString& tag = steps.logTag;
    co_await config_.init();
    const OrderedJson answer = co_await ApiClient::requestUserInfo(storedRequest());
    // Called with the answer before it is converted, so the caller receives it even when the
    // conversion below throws.
    if (steps.answerReceived) steps.answerReceived(answer);
    LoggerService::i(tag + QStringLiteral("开始转换API数据模型..."));
    // Converting comes before saving: an answer that cannot be converted throws here and leaves
    // the stored profile as it was.
    const auto model = ApiSingboxConfigModel::fromJson(answer);
    LoggerService::i(tag + QStringLiteral("API数据模型转换成功"));
    // The user ID is the tunnel credential: only whether it came.
    LoggerService::d(QStringLiteral("  - 用户ID: 已提供"));
    LoggerService::d(QStringLiteral("  - 过期时间: ") +
                     QString::fromStdString(model.expirationTime.value_or("")));
    // Optional parts may be absent: missing rules are logged as "null" and missing servers as 0.
    LoggerService::d(
        QStringLiteral("  - 规则模型: ") +
        QString::fromStdString(model.rules ? model.rules->toJson().dump() : std::string("null")));
    LoggerService::d(QStringLiteral("  - 服务器数量: ") +
                     QString::number(model.servers ? model.servers->size() : std::size_t{0}));
    LoggerService::i(tag + QStringLiteral("开始保存SingBox配置到本地..."));
    co_await profile_.init();
    co_await profile_.saveSingboxConfig(model);
    LoggerService::i(tag + QStringLiteral("SingBox配置保存成功"));
}

// Checks the input, stores it, then fetches the profile. Steps is taken by value so that its
// callbacks live as long as the coroutine, across every wait.
QCoro::Task<AccountSetup::Outcome> AccountSetup::save(QString username, QString password, bool enableIpv6,
                                                      Steps steps) {
    const QString tag = steps.logTag;
    LoggerService::i(tag + QStringLiteral("开始保存设置..."));
    // Trimmed before the check, so a name of blanks counts as empty, and " abc " is stored as
    // "abc".
    username = username.trimmed();
    password = password.trimmed();
    if (username.isEmpty() || password.isEmpty()) {
        LoggerService::w(tag + QStringLiteral("表单验证失败"));
        Outcome refused;
        if (username.isEmpty()) refused.usernameError = QStringLiteral("请输入用户名");
        if (password.isEmpty()) refused.passwordError = QStringLiteral("请输入密码");
        // With both fields empty each gets its own error, but the single message is the user
        // name's.
        refused.message = username.isEmpty() ? refused.usernameError : refused.passwordError;
        co_return refused;
    }
    // Runs only once the input has passed, so a refused form never reports a start.
    if (steps.started) steps.started();
    try {
        LoggerService::i(tag + QStringLiteral("开始保存基础配置到本地..."));
        co_await config_.saveConfig(username, password, enableIpv6);
        LoggerService::i(tag + QStringLiteral("基础配置保存成功"));
        // Called before the fetch: the caller can learn that the settings are stored and still
        // receive a failed outcome.
        if (steps.settingsStored) steps.settingsStored(username, password);
        LoggerService::i(tag + QStringLiteral("开始请求远程APP信息..."));
        co_await fetchAndStoreProfile(steps);
    } catch (const std::exception& e) {
        LoggerService::e(tag + QStringLiteral("保存设置失败"), e);
        co_return outcome(false, QStringLiteral("保存设置失败: ") + errorText(e));
    }
    LoggerService::i(tag + QStringLiteral("所有保存操作完成"));
    // Reached only after the new profile is stored; a failure returns above and leaves the cache
    // untouched.
    configFile_.clearCache();
    LoggerService::i(tag + QStringLiteral("已清除SingBox配置文件缓存"));
    co_return outcome(true, QStringLiteral("设置保存成功"));
}

// Like save(), but the values come from the parsed text, which also supplies the API address.
// Parsing failures return before `started` is called and before any setting is changed.
QCoro::Task<AccountSetup::Outcome> AccountSetup::importAccount(QString text, std::optional<bool> enableIpv6,
                                                               Steps steps) {
    const QString tag = steps.logTag;
    const auto parsed = AccountImport::parse(text);
    // Logged before the status is examined, so decoded text can appear in the log even when the
    // import is then refused.
    if (!parsed.redactedText.isEmpty()) {
        LoggerService::i(tag + QStringLiteral("导入字符串解码成功: ") + parsed.redactedText);
    }
    // A decoding failure is logged and gets the import prefix; other parsing failures return the
    // parser's message unchanged.
    if (parsed.status == AccountImport::Status::DecodeFailed) {
        LoggerService::e(tag + QStringLiteral("导入失败"), parsed.message);
        co_return outcome(false, QStringLiteral("导入失败: ") + parsed.message);
    }
    if (!parsed.ok()) co_return outcome(false, parsed.message);
    if (parsed.schemeAdded) {
        LoggerService::i(tag + QStringLiteral("URL 自动添加 https:// 前缀: ") + parsed.apiUrl);
    }
    LoggerService::i(tag + QStringLiteral("解析导入数据:"));
    LoggerService::i(QStringLiteral("  - username: ") + parsed.username);
    // Only the length goes to the log: a password of eight characters appears as "8位".
    LoggerService::i(QStringLiteral("  - password: %1位").arg(parsed.password.size()));
    LoggerService::i(QStringLiteral("  - apiUrl: ") + parsed.apiUrl);
    if (steps.started) steps.started();
    try {
        auto& config = config_;
        // Loaded first, because the IPv6 fallback below reads the stored setting.
        co_await config.init();
        // An explicit choice wins, even false; without one the stored setting is written back
        // unchanged.
        const bool ipv6 = enableIpv6.value_or(config.enableIpv6());
        co_await config.saveConfig(parsed.username, parsed.password, ipv6, parsed.apiUrl);
        if (steps.settingsStored) steps.settingsStored(parsed.username, parsed.password);
        LoggerService::i(tag + QStringLiteral("配置保存成功，开始拉取数据..."));
        co_await fetchAndStoreProfile(steps);
    } catch (const std::exception& e) {
        LoggerService::e(tag + QStringLiteral("导入失败"), e);
        co_return outcome(false, QStringLiteral("导入失败: ") + errorText(e));
    }
    configFile_.clearCache();
    LoggerService::i(tag + QStringLiteral("已清除SingBox配置文件缓存"));
    co_return outcome(true, QStringLiteral("导入成功"));
}
