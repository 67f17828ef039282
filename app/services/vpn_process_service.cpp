/*
 * Turns callback-style method calls on the host's channel into coroutines that can be awaited.
 * Each channel operation goes through call(), which suspends in a ReplyAwaiter until the reply
 * arrives and turns anything but a success into a ChannelError. The public methods differ in what
 * they do with that error: startVpn and stopVpn log it and pass it on, while the methods that
 * return a bool log it and answer false. Nothing is kept between calls, so this code imposes no
 * order on them.
 */
#include "app/services/vpn_process_service.h"

#include <coroutine>
#include <memory>

#include "app/logging/logger_service.h"
#include "app/utils/errors.h"
#include "host/channel/method_call.h"
#include "host/channel/method_reply.h"

using norvi::channel::EncodableMap;
using norvi::channel::EncodableValue;
using norvi::channel::MethodCall;
using norvi::channel::MethodReply;

namespace {

// GCC 12 mishandles string literals inside a co_await expression ("array used as
// initializer"), so the channel's names are pointers here.
constexpr const char* kStartVpn = "start_vpn";
constexpr const char* kStopVpn = "stop_vpn";
constexpr const char* kGetVpnStatus = "get_vpn_status";
constexpr const char* kCheckTunDriver = "check_tun_driver";
constexpr const char* kInstallWinTunDriver = "install_wintun_driver";
constexpr const char* kConfigPathKey = "config_path";

// Suspends the caller until the messenger delivers the call's one reply.
class ReplyAwaiter {
public:
    ReplyAwaiter(norvi::channel::Messenger& messenger, std::string channel, MethodCall call)
        : messenger_(messenger), channel_(std::move(channel)), call_(std::move(call)) {}

    // No reply can exist yet, because the call is sent only in await_suspend.
    bool await_ready() const noexcept { return false; }

    // Returning false continues the caller at once, which covers a reply that came during
    // InvokeMethod; returning true leaves the resuming to the callback. The handle is stored first
    // so that it is in place whenever the callback runs.
    bool await_suspend(std::coroutine_handle<> handle) {
        state_->handle = handle;
        // The callback shares ownership of the state, so the reply has a place to land for as long
        // as the messenger keeps the callback. While InvokeMethod is still running, suspended is
        // false and the callback only stores the reply; resuming there as well would continue the
        // same coroutine twice.
        messenger_.InvokeMethod(channel_, std::move(call_), [state = state_](MethodReply reply) {
            state->reply = std::move(reply);
            if (state->suspended) {
                state->handle.resume();
            }
        });
        // A reply delivered inside InvokeMethod means there is nothing to wait for.
        if (state_->reply) return false;
        state_->suspended = true;
        return true;
    }

    // Needs a stored reply, which both ways out of await_suspend guarantee. The reply is moved
    // out, so an awaiter serves one co_await.
    MethodReply await_resume() { return std::move(*state_->reply); }

private:
    struct State {
        std::coroutine_handle<> handle;
        std::optional<MethodReply> reply;
        bool suspended = false;
    };

    norvi::channel::Messenger& messenger_;
    std::string channel_;
    MethodCall call_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A value as it reads in a log line: texts bare, booleans as true/false.
QString valueText(const EncodableValue& value) {
    if (value.IsNull()) return QStringLiteral("null");
    if (value.IsBool()) return value.AsBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.IsInt()) return QString::number(value.AsInt());
    if (value.IsDouble()) return QString::number(value.AsDouble());
    if (value.IsString()) return QString::fromStdString(value.AsString());
    // Whatever is none of the kinds above still gets a readable form, so an unexpected reply can
    // be logged.
    return QString::fromStdString(value.ToDebugString());
}

// Null reads as false; anything but a boolean is a failure.
bool booleanReply(const std::string& method, const EncodableValue& value) {
    // There is no conversion from other types: an integer 1 throws here instead of counting as
    // true.
    if (value.IsNull()) return false;
    if (value.IsBool()) return value.AsBool();
    throw ChannelError(ChannelError::Kind::UnexpectedReply, {},
                       method + " answered " + value.ToDebugString() + " instead of a boolean");
}

}  // namespace

// The parameters are taken by value so that they live in the coroutine's frame; references to a
// caller's temporaries could dangle once the call is suspended.
QCoro::Task<EncodableValue> VpnProcessService::call(std::string method,
                                                    std::optional<EncodableValue> arguments) {
    // The method name is copied rather than moved, because the message for a missing handler below
    // needs it again.
    ReplyAwaiter awaiter(*messenger_, std::string(kChannelName), MethodCall(method, std::move(arguments)));
    MethodReply reply = co_await awaiter;
    if (reply.IsSuccess()) co_return std::move(reply.value);
    if (reply.IsError()) throw ChannelError(ChannelError::Kind::ErrorReply, reply.code, reply.message);
    throw ChannelError(ChannelError::Kind::NotImplemented, std::string(),
                       std::string("no handler for method ") + method + " on channel " + kChannelName);
}

QCoro::Task<void> VpnProcessService::startVpn(QString configPath) {
    LoggerService::i(QStringLiteral("[VpnProcessService] 使用配置文件: ") + configPath +
                     QStringLiteral(" 启动VPN"));
    try {
        // The host receives a map with one entry, config_path, holding the path as UTF-8.
        EncodableValue arguments(EncodableMap{{kConfigPathKey, configPath.toStdString()}});
        // The value of the reply is ignored: any success reply counts as started.
        co_await call(kStartVpn, std::move(arguments));
        LoggerService::i(QStringLiteral("[VpnProcessService] VPN服务启动成功"));
    } catch (const std::exception& error) {
        LoggerService::i(QStringLiteral("[VpnProcessService] 启动VPN服务失败: ") + errorText(error));
        // Rethrowing the same exception keeps its type and code, which VpnService uses to choose
        // the user's message.
        throw;
    }
}

QCoro::Task<void> VpnProcessService::stopVpn() {
    LoggerService::i(QStringLiteral("[VpnProcessService] 停止VPN服务..."));
    try {
        co_await call(kStopVpn, std::nullopt);
        LoggerService::i(QStringLiteral("[VpnProcessService] VPN服务已停止"));
    } catch (const std::exception& error) {
        LoggerService::i(QStringLiteral("[VpnProcessService] 停止VPN失败: ") + errorText(error));
        throw;
    }
}

QCoro::Task<bool> VpnProcessService::getVpnStatus() {
    try {
        co_return booleanReply(kGetVpnStatus, co_await call(kGetVpnStatus, std::nullopt));
    } catch (const std::exception& error) {
        LoggerService::i(QStringLiteral("[VpnProcessService] 获取VPN状态失败: ") + errorText(error));
    }
    // Reached only after a logged failure, so a false result can mean either "not running" or
    // "could not be asked".
    co_return false;
}

QCoro::Task<bool> VpnProcessService::checkTunDriverAvailable() {
    try {
        // Null is logged as false below, matching how booleanReply reads it.
        const EncodableValue value = co_await call(kCheckTunDriver, std::nullopt);
        // The value is shown before its type is checked, so an odd reply is visible in the log.
        LoggerService::i(QStringLiteral("[VpnProcessService] TUN驱动可用性: ") +
                         (value.IsNull() ? QStringLiteral("false") : valueText(value)));
        co_return booleanReply(kCheckTunDriver, value);
    } catch (const std::exception& error) {
        LoggerService::i(QStringLiteral("[VpnProcessService] 检查TUN驱动失败: ") + errorText(error));
    }
    co_return false;
}

QCoro::Task<bool> VpnProcessService::installWinTunDriver() {
    try {
        // Both a false reply and a failed call end in false; in the log, only the failed call
        // carries an error text.
        const bool installed =
            booleanReply(kInstallWinTunDriver, co_await call(kInstallWinTunDriver, std::nullopt));
        LoggerService::i(installed ? QStringLiteral("[VpnProcessService] WinTun驱动安装成功")
                                   : QStringLiteral("[VpnProcessService] WinTun驱动安装失败"));
        co_return installed;
    } catch (const std::exception& error) {
        LoggerService::i(QStringLiteral("[VpnProcessService] WinTun驱动安装失败: ") + errorText(error));
    }
    co_return false;
}

QCoro::Task<QVariantMap> VpnProcessService::checkVpnPermission() {
    co_return QVariantMap{{QStringLiteral("hasPermission"), true}};
}
