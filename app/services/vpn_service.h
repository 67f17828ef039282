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
// One instance per program, owned by AppServices and made at its first use; it then reads the
// host's status (processing until that answer is in). UI thread only; isProcessing refuses
// overlapping connects and disconnects.
class VpnService : public QObject {
    Q_OBJECT
public:
    // Waits the given time: real waits in the product, a scaled clock in tests.
    using Delay = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

    static constexpr std::chrono::milliseconds kStatusPollInterval{3000};
    static constexpr int kStatusPollAttempts = 10;
    static constexpr std::chrono::milliseconds kStopSettleTime{1000};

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
    friend class AppServices;

    // Counts an operation from its start to its end, so that teardown can wait for it.
    class Running {
    public:
        explicit Running(VpnService& service) : service_(service) { ++service_.running_; }
        ~Running() { --service_.running_; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        VpnService& service_;
    };

    VpnService(VpnProcessService& process, SingboxConfigService& singboxConfig, ApiSingboxService& apiSingbox,
               AppConfigService& appConfig, Delay delay);
    static QCoro::Task<void> realDelay(std::chrono::milliseconds duration);

    // Teardown: no more notifications, the remaining waits end at once and the host is not
    // asked for the status any more.
    void _shutDown();
    bool _running() const { return running_ > 0; }
    QCoro::Task<void> _wait(std::chrono::milliseconds duration);
    QCoro::Task<bool> _hostReportsRunning();

    QCoro::Task<void> _init();
    QCoro::Task<void> _validateConfiguration();
    QCoro::Task<void> _checkAndInstallTunDriver();
    QCoro::Task<void> _checkVpnPermission();
    QCoro::Task<bool> _verifyVpnStatus();
    void _checkSingBoxGroup();
    void _checkControlPort();
    // What the user is told when the TUN driver is missing: what to fix differs per OS
    // (vpn_service_win.cpp, vpn_service_posix.cpp).
    static QString _tunUnavailableMessage();
    void _setConnectionStatus(bool connected);
    void _setProcessing(bool processing, VpnAction action);

    bool isConnected_ = false;
    bool isProcessing_ = false;
    VpnAction currentAction_ = VpnAction::idle;
    int running_ = 0;
    bool shuttingDown_ = false;

    VpnProcessService& process_;
    SingboxConfigService& singboxConfig_;
    ApiSingboxService& apiSingbox_;
    AppConfigService& appConfig_;
    Delay delay_;
};
