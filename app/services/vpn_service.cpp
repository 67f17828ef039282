/*
 * Drives the tunnel through the host process service and publishes the result as connection state.
 * A connect passes a chain of checks, has the configuration file written, sends the start command
 * and then polls until the host reports a running process and the control API answers; a throw at
 * any step skips the rest. A disconnect sends the stop command, waits briefly and takes over the
 * status the host reports. Both claim isProcessing_ first and release it last, and the state
 * setters emit changed() so that listeners follow along. Once shuttingDown_ is set, new waits and
 * status questions end immediately.
 */
#include "app/services/vpn_service.h"

#include <QStringList>
#include <exception>
#include <optional>

#include <qcoro/qcorotimer.h>

#include "app/logging/logger_service.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/channel_error.h"
#include "app/services/singbox_config_service.h"
#include "app/services/vpn_process_service.h"
#include "app/singbox_config/singbox.h"
#include "app/utils/control_api_probe.h"
#include "app/utils/errors.h"
#include "host/platform/executable_path.h"
#include "host/platform/loopback_listeners.h"
#include "host/vpn_manager/process_backend.h"

namespace {

const QString kConfigIncomplete = QStringLiteral("请先完成基础设置（用户名、密码）");
const QString kProfileIncomplete = QStringLiteral("请先在设置页面获取有效的配置");
const QString kExpired = QStringLiteral("用户已过期!");
const QString kNotVerified = QStringLiteral("VPN服务启动失败，请检查配置或网络连接");

// The host's start failures with one of these codes get the user's message instead.
struct StartErrorMapping {
    // The code is compared with ChannelError::code(); the message is UTF-8 and is converted only
    // when its row matches.
    const char* code;
    const char* message;
};
const StartErrorMapping kStartErrorMappings[] = {
    {"SERVICE_START_FAILED", "VPN服务启动失败，可能是配置文件版本不兼容或网络配置错误，请尝试重新获取配置"},
    {"SERVICE_STATUS_CHECK_FAILED", "VPN服务状态检查失败，请重试或重启应用"},
    {"CONFIG_FILE_ERROR", "配置文件错误，请重新获取配置"},
};

// The user's message for a start failure: the host's error reply with a known code; empty for
// any other failure (it is passed on as it is).
QString startFailureMessage(const std::exception_ptr& failure) {
    // Rethrowing is the way to get back the type held in an exception_ptr. For example, an
    // ErrorReply with code CONFIG_FILE_ERROR yields the third row's message, while a
    // NotImplemented error, an unknown code or another exception type yields an empty text.
    try {
        std::rethrow_exception(failure);
    } catch (const ChannelError& error) {
        if (error.kind() != ChannelError::Kind::ErrorReply) return {};
        for (const StartErrorMapping& mapping : kStartErrorMappings) {
            if (error.code() == mapping.code) return QString::fromUtf8(mapping.message);
        }
    } catch (...) {
    }
    return {};
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
QString setText(bool set) {
    return set ? QStringLiteral("已设置") : QStringLiteral("未设置");
}

// A map as it reads in a log line: {key: value, ...}.
QString mapText(const QVariantMap& map) {
    // The entries come in key order, since QVariantMap is sorted: a granted permission reads
    // {hasPermission: true}.
    QStringList entries;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QVariant& value = it.value();
        const QString text = value.typeId() == QMetaType::Bool ? boolText(value.toBool()) : value.toString();
        entries << it.key() + QStringLiteral(": ") + text;
    }
    return QStringLiteral("{") + entries.join(QStringLiteral(", ")) + QStringLiteral("}");
}

}  // namespace

// Suspends only the coroutine, so the UI thread's event loop keeps running meanwhile.
QCoro::Task<void> VpnService::realDelay(std::chrono::milliseconds duration) {
    co_await QCoro::sleepFor(duration);
}

void VpnService::_shutDown() {
    shuttingDown_ = true;
    // The qualified name is needed because the class's own disconnect() hides QObject's. With null
    // arguments it removes every connection made to this object's signals, so a later changed()
    // reaches nobody while running operations finish.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
}

QCoro::Task<void> VpnService::_wait(std::chrono::milliseconds duration) {
    // The flag is read as a wait begins; after shutdown the coroutine goes straight on without
    // calling delay_.
    if (!shuttingDown_) co_await delay_(duration);
}

QCoro::Task<bool> VpnService::_hostReportsRunning() {
    // At exit the process manager leaves the channel (stopping sing-box on its way out) before
    // the last replies are delivered: a status asked for then could only fail.
    if (shuttingDown_) co_return false;
    co_return co_await process_.getVpnStatus();
}

// The services are held by reference and must outlive this object. A QCoro task starts running
// when called, so _init() has already set isProcessing_ by the time it first suspends.
VpnService::VpnService(VpnProcessService& process, SingboxConfigService& singboxConfig,
                       ApiSingboxService& apiSingbox, AppConfigService& appConfig, Delay delay)
    : process_(process),
      singboxConfig_(singboxConfig),
      apiSingbox_(apiSingbox),
      appConfig_(appConfig),
      delay_(std::move(delay)) {
    // Runs on its own; until the host's status is in, isProcessing refuses requests.
    _init();
}

QCoro::Task<void> VpnService::_init() {
    // Lives in the coroutine's frame, so the count drops again on every way out, whether by
    // return, refusal or exception.
    const Running running(*this);
    // The action is passed through unchanged: reading the status at start-up is neither connecting
    // nor disconnecting.
    _setProcessing(true, currentAction_);
    try {
        co_await apiSingbox_.init();
        co_await appConfig_.init();
    } catch (const std::exception& error) {
        // Without the stores a connect fails its own checks later; the host's status is still
        // worth reading so the switch shows the truth.
        LoggerService::e(QStringLiteral("[VpnService] 初始化存储失败"), error);
    }
    // Assigned directly rather than through _setConnectionStatus, because the changed() emitted by
    // the next line announces both values together.
    isConnected_ = co_await process_.getVpnStatus();
    _setProcessing(false, currentAction_);
}

// Both fields are set before the signal, so a listener never sees a new flag with an old action.
// Unlike _setConnectionStatus, it emits even when nothing differs.
void VpnService::_setProcessing(bool processing, VpnAction action) {
    isProcessing_ = processing;
    currentAction_ = action;
    emit changed();
}

void VpnService::_setConnectionStatus(bool connected) {
    if (connected == isConnected_) return;
    isConnected_ = connected;
    emit changed();
}

// Chooses by the last known state, without asking the host. While another operation runs, the
// chosen method refuses, so the toggle then has no effect.
QCoro::Task<void> VpnService::toggle() {
    if (isConnected_) {
        co_await disconnect();
    } else {
        co_await connect();
    }
}

QCoro::Task<void> VpnService::connect() {
    const Running running(*this);
    LoggerService::i(QStringLiteral("[VpnService] 开始连接VPN..."));
    // A refusal completes normally instead of throwing, so callers must read isConnected to learn
    // the outcome. Nothing suspends between this test and the claim below, so on the single UI
    // thread no second operation can slip in between them.
    if (isProcessing_) {
        LoggerService::i(QStringLiteral("[VpnService] VPN正在处理中，跳过连接请求"));
        co_return;
    }
    _setProcessing(true, VpnAction::connecting);

    // The failure is kept and rethrown at the very end, so that the state is reset on the failing
    // path too.
    std::exception_ptr failure;
    try {
        // The stored settings are checked before the host is involved, so an incomplete account
        // fails without touching the driver.
        co_await _validateConfiguration();
        co_await _checkAndInstallTunDriver();
        co_await _checkVpnPermission();

        // Checked before the configuration is refreshed and sing-box is started, so a taken port
        // is reported by its own message.
        _checkControlPort();
        LoggerService::i(QStringLiteral("[VpnService] 开始获取配置文件路径..."));
        SingboxSectionBuilders builders = singboxConfig_.sectionsFromStores();
        builders.freshControllerSecret = true;
        // The start command needs this path, so the refresh has to be complete before it is sent.
        const QString configPath = co_await singboxConfig_.refreshConfigFile(std::move(builders));

        std::exception_ptr startFailure;
        try {
            co_await process_.startVpn(configPath);
            LoggerService::i(QStringLiteral("[VpnService] VPN进程启动命令已发送"));
        } catch (...) {
            startFailure = std::current_exception();
        }
        // A host error with a known code is replaced by an AppException carrying the user's text.
        // Everything else is rethrown as the original exception, so callers can still inspect its
        // type and code.
        if (startFailure) {
            const QString text = describeError(startFailure).text;
            LoggerService::i(QStringLiteral("[VpnService] VPN启动过程中出现错误: ") + text);
            if (const QString message = startFailureMessage(startFailure); !message.isEmpty()) {
                throw AppException(message);
            }
            std::rethrow_exception(startFailure);
        }

        // A successful start command only means that the host accepted it; whether the tunnel is
        // usable is found out by polling.
        if (!co_await _verifyVpnStatus()) {
            LoggerService::i(QStringLiteral("[VpnService] VPN启动失败，状态回滚为断开"));
            _setConnectionStatus(false);
            throw AppException(kNotVerified);
        }
        // Listeners hear of the connection while isProcessing is still true. Starting from
        // disconnected, a successful connect emits changed() three times: processing on,
        // connected, processing off.
        _setConnectionStatus(true);
        LoggerService::i(QStringLiteral("[VpnService] VPN连接状态已更新为已连接"));
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        LoggerService::i(QStringLiteral("[VpnService] 连接VPN失败:"));
        LoggerService::i(QStringLiteral("  - 错误类型: ") + describeError(failure).typeName);
        LoggerService::i(QStringLiteral("  - 错误信息: ") + describeError(failure).text);
        // Has no effect after a failed verification, which has already set the state to
        // disconnected.
        _setConnectionStatus(false);
    }
    // Must come before the rethrow; otherwise isProcessing_ would stay true and every later
    // connect and disconnect would be refused.
    _setProcessing(false, VpnAction::idle);
    LoggerService::i(QStringLiteral("[VpnService] 连接操作完成"));
    if (failure) std::rethrow_exception(failure);
}

// Reports the first problem only, in the order account, profile, expiry. It never suspends; as a
// coroutine it simply fits the chain of awaited steps in connect().
QCoro::Task<void> VpnService::_validateConfiguration() {
    LoggerService::i(QStringLiteral("[VpnService] 开始验证配置完整性..."));
    if (!appConfig_.isConfigComplete()) {
        LoggerService::i(QStringLiteral("[VpnService] 基础配置不完整:"));
        // The log states only whether each value is set, never the user name or password itself.
        LoggerService::i(QStringLiteral("  - 用户名: ") + setText(!appConfig_.username().isEmpty()));
        LoggerService::i(QStringLiteral("  - 密码: ") + setText(!appConfig_.password().isEmpty()));
        throw AppException(kConfigIncomplete);
    }
    if (!apiSingbox_.isSingboxConfigComplete()) {
        LoggerService::i(QStringLiteral("[VpnService] SingBox配置不完整:"));
        LoggerService::i(QStringLiteral("  - 用户ID: ") + setText(!apiSingbox_.userId().isEmpty()));
        throw AppException(kProfileIncomplete);
    }
    if (apiSingbox_.isConfigExpired()) {
        LoggerService::i(QStringLiteral("[VpnService] 用户配置已过期: ") + apiSingbox_.expirationTime());
        throw AppException(kExpired);
    }
    LoggerService::i(QStringLiteral("[VpnService] 配置验证通过"));
    co_return;
}

QCoro::Task<void> VpnService::_checkAndInstallTunDriver() {
    LoggerService::i(QStringLiteral("[VpnService] 开始检查TUN驱动..."));
    // A query that failed also reads as unavailable, so the installation is attempted in that case
    // too.
    const bool available = co_await process_.checkTunDriverAvailable();
    LoggerService::i(QStringLiteral("[VpnService] TUN驱动可用性检查结果: ") + boolText(available));
    if (!available) {
        LoggerService::i(QStringLiteral("[VpnService] TUN驱动不可用，尝试自动初始化WinTun"));
        if (!co_await process_.installWinTunDriver()) {
            LoggerService::i(QStringLiteral("[VpnService] WinTun初始化失败"));
            // Throws its own message when the group is what blocks the user, so it has to come
            // before the generic TUN message.
            _checkSingBoxGroup();
            throw AppException(_tunUnavailableMessage());
        }
        LoggerService::i(QStringLiteral("[VpnService] WinTun初始化成功"));
    }
    LoggerService::i(QStringLiteral("[VpnService] TUN驱动检查通过"));
}

// Informational only: the answer is logged and an exception is swallowed, so this step does not
// stop a connect.
QCoro::Task<void> VpnService::_checkVpnPermission() {
    LoggerService::i(QStringLiteral("[VpnService] 开始检查VPN权限状态..."));
    try {
        const QVariantMap permission = co_await process_.checkVpnPermission();
        LoggerService::i(QStringLiteral("[VpnService] VPN权限状态: ") + mapText(permission));
    } catch (const std::exception& error) {
        LoggerService::e(QStringLiteral("[VpnService] 检查VPN权限失败"), error);
    }
}

// The package lets only the members of sing-box's group use its network right; a user outside
// it learns the group and the command instead of the generic TUN message.
void VpnService::_checkSingBoxGroup() {
    const auto access = norvi::vpn::SingBoxGroupFor(norvi::platform::InstallDirectory());
    if (!access.blocked) return;
    const QString user = QString::fromStdString(access.user);
    const QString group = QString::fromStdString(access.group);
    // Passing both names to one arg() call fills them in a single pass, so a name that contains
    // "%2" is not expanded again. Repeated markers are all replaced: user u and group g give "sudo
    // adduser u g".
    const QString message =
        access.login_pending
            ? QStringLiteral("您的账户 %1 已加入 %2 组，但要注销并重新登录后才生效。请重新登录后再连接VPN。")
                  .arg(user, group)
            : QStringLiteral(
                  "您的账户 %1 不在 %2 组中，无权启动VPN。请让管理员运行 sudo adduser %1 %2 "
                  "将您加入该组，然后注销并重新登录。")
                  .arg(user, group);
    LoggerService::i(QStringLiteral("[VpnService] ") + message);
    throw AppException(message);
}

// Any local account may listen on the control API's free port; sing-box would then die with
// "address already in use" behind a generic failure, or a probe would meet a stranger. A
// listener of our own user is left alone: it may be a sing-box of ours the status cannot see.
void VpnService::_checkControlPort() {
    const auto listeners = norvi::platform::ListenersOnLoopbackPort(kControlApiPort);
    // Continues when nobody listens or when all listeners are ours. A single foreign listener
    // beside our own makes all_ours false and stops the connect.
    if (!listeners.any || listeners.all_ours) return;
    const QString message =
        QStringLiteral(
            "控制端口 127.0.0.1:%1 已被其他用户的程序占用，无法启动VPN。请关闭占用该端口的程序后重试")
            .arg(kControlApiPort);
    LoggerService::i(QStringLiteral("[VpnService] ") + message);
    throw AppException(message);
}

// Each attempt waits first, so the earliest check comes 3 seconds after the start command. Ten
// attempts of 3000 ms make 30 seconds of waiting, plus the time the status calls and probes take.
QCoro::Task<bool> VpnService::_verifyVpnStatus() {
    // The try encloses the whole loop, so an exception ends the polling with false instead of
    // costing one attempt.
    try {
        for (int attempt = 0; attempt < kStatusPollAttempts; ++attempt) {
            co_await _wait(kStatusPollInterval);
            // The shutdown may have begun during the wait. Leaving here returns false, which
            // connect() treats as a failed start.
            if (shuttingDown_) break;
            const bool running = co_await _hostReportsRunning();
            LoggerService::i(QStringLiteral("[VpnService] VPN状态验证 (%1): 实际状态=%2, 当前状态=%3")
                                 .arg(attempt)
                                 .arg(boolText(running), boolText(isConnected_)));
            if (running) {
                // sing-box's process runs before its start-up is through (its NTP lookup can hold
                // it for seconds without a reachable DNS); the tunnel is up once its control API
                // answers, so the first traffic sample after "connected" succeeds.
                const std::optional<ControlApi> api = singboxConfig_.controlApi().current();
                // Without a current control API there is nothing to probe, and the attempt counts
                // as not ready, like one where the probe gets no answer.
                if (api && co_await ControlApiProbe::answers(*api)) co_return true;
                LoggerService::i(QStringLiteral("[VpnService] sing-box控制接口尚未响应，继续等待"));
            }
        }
    } catch (const std::exception& error) {
        LoggerService::i(QStringLiteral("[VpnService] VPN状态验证失败: ") + errorText(error));
    }
    co_return false;
}

QCoro::Task<void> VpnService::disconnect() {
    const Running running(*this);
    LoggerService::i(QStringLiteral("[VpnService] 开始断开VPN..."));
    // Also refuses while a connect is under way, so a connect cannot be cancelled through this
    // method.
    if (isProcessing_) {
        LoggerService::i(QStringLiteral("[VpnService] VPN正在处理中，跳过断开请求"));
        co_return;
    }
    _setProcessing(true, VpnAction::disconnecting);

    std::exception_ptr failure;
    try {
        LoggerService::i(QStringLiteral("[VpnService] 停止VPN进程..."));
        co_await process_.stopVpn();
        LoggerService::i(QStringLiteral("[VpnService] VPN进程停止成功"));
        // Gives the process a second to go away before its status is read.
        co_await _wait(kStopSettleTime);
        const bool running = co_await _hostReportsRunning();
        // The state follows the host's answer rather than assuming success: if the process still
        // runs, isConnected stays true. During shutdown the answer is false without asking.
        _setConnectionStatus(running);
        LoggerService::i(QStringLiteral("[VpnService] VPN连接状态已更新为") +
                         (running ? QStringLiteral("已连接") : QStringLiteral("已断开")));
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure is logged and goes no further, so callers learn the outcome from isConnected. If
    // the stop command itself failed, the status lines above were skipped and the state is
    // unchanged.
    if (failure) {
        LoggerService::i(QStringLiteral("[VpnService] 断开VPN失败:"));
        LoggerService::i(QStringLiteral("  - 错误类型: ") + describeError(failure).typeName);
        LoggerService::i(QStringLiteral("  - 错误信息: ") + describeError(failure).text);
    }
    _setProcessing(false, VpnAction::idle);
    LoggerService::i(QStringLiteral("[VpnService] 断开操作完成"));
}

QCoro::Task<QVariantMap> VpnService::checkVpnPermission() {
    // Counted for teardown, but isProcessing_ is neither tested nor set, so this query may run
    // beside a connect or disconnect.
    const Running running(*this);
    QVariantMap result;
    try {
        result = co_await process_.checkVpnPermission();
    } catch (const std::exception& error) {
        LoggerService::e(QStringLiteral("[VpnService] 检查VPN权限失败"), error);
        // An exception becomes an ordinary result with hasPermission false, so callers need not
        // catch standard exceptions from the query.
        result = QVariantMap{{QStringLiteral("hasPermission"), false},
                             {QStringLiteral("error"), errorText(error)}};
    }
    co_return result;
}
