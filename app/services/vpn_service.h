#pragma once

#include <QObject>
#include <QVariantMap>
#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

#include "app/services/vpn_action.h"

class ApiSingboxService;
class AppConfigService;
class SingboxConfigService;
class VpnProcessService;

// The one place where the tunnel is switched on and off, and the connection state every screen
// follows: listeners re-read isConnected, isProcessing and currentAction after each changed().
// One shared instance, made at first use; it then reads the host's status (processing until
// that answer is in). UI thread only; isProcessing refuses overlapping connects and disconnects.
class VpnService : public QObject {
    Q_OBJECT
public:
    // Waits the given time: real waits in the product, a scaled clock in tests.
    using Delay = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

    static constexpr std::chrono::milliseconds kStatusPollInterval{3000};
    static constexpr int kStatusPollAttempts = 10;
    static constexpr std::chrono::milliseconds kStopSettleTime{1000};

    static VpnService& instance();

    // Tests only: replaces the shared instance with a fresh one that talks through `process` and
    // waits with `delay`. The earlier instance is kept (a task of it may still be running) but
    // no longer notifies.
    static VpnService& resetForTesting(VpnProcessService& process, Delay delay);

    bool isConnected() const { return isConnected_; }
    bool isProcessing() const { return isProcessing_; }
    VpnAction currentAction() const { return currentAction_; }

    // Completes when the tunnel is up (sing-box runs and its control API answers) or when
    // refused because another operation runs; otherwise
    // throws (an AppException with the user's message, or the host's ChannelError unchanged).
    QCoro::Task<void> connect();
    // Never throws: failures are logged and leave isConnected as it was.
    QCoro::Task<void> disconnect();
    QCoro::Task<void> toggle();
    // {"hasPermission": bool} and, on failure, "error" with the error's text.
    QCoro::Task<QVariantMap> checkVpnPermission();

signals:
    void changed();

private:
    VpnService(VpnProcessService& process, Delay delay);
    static VpnService* _internal(VpnProcessService& process, Delay delay);
    static VpnService*& shared();

    QCoro::Task<void> _init();
    QCoro::Task<void> _validateConfiguration();
    QCoro::Task<void> _checkAndInstallTunDriver();
    QCoro::Task<void> _checkVpnPermission();
    QCoro::Task<bool> _verifyVpnStatus();
    void _setConnectionStatus(bool connected);
    void _setProcessing(bool processing, VpnAction action);

    bool isConnected_ = false;
    bool isProcessing_ = false;
    VpnAction currentAction_ = VpnAction::idle;

    VpnProcessService& process_;
    SingboxConfigService& singboxConfig_;
    ApiSingboxService& apiSingbox_;
    AppConfigService& appConfig_;
    Delay delay_;
};
