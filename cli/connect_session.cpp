#include "cli/connect_session.h"

#include <QPointer>
#include <chrono>
#include <memory>

#include <qcoro/qcorosignal.h>

#include "app/flows/toggle_error_text.h"
#include "app/logging/logger_service.h"
#include "app/services/app_services.h"
#include "app/services/traffic_sampler.h"
#include "app/services/traffic_service.h"
#include "app/services/vpn_process_service.h"
#include "app/services/vpn_service.h"
#include "app/utils/errors.h"
#include "app/utils/interrupt_watcher.h"
#include "app/utils/traffic_format.h"
#include "cli/cli_output.h"
#include "host/platform/single_instance.h"

namespace {
constexpr std::chrono::milliseconds kSamplePeriod{2000};

QString stateLabel(const VpnService& vpn) {
    if (vpn.isProcessing()) {
        return vpn.currentAction() == VpnAction::disconnecting ? QStringLiteral("断开中...")
                                                               : QStringLiteral("连接中...");
    }
    return vpn.isConnected() ? QStringLiteral("已连接") : QStringLiteral("未连接");
}
}  // namespace

QCoro::Task<int> ConnectSession::run(AppServices& services) {
    ConnectSession session(services);
    co_return co_await session.exec();
}

void ConnectSession::printState() {
    const QString label = stateLabel(services_.vpn());
    if (label == lastLabel_) return;
    lastLabel_ = label;
    CliOutput::outLine(label);
}

QCoro::Task<void> ConnectSession::sampleFailed(QString failure) {
    LoggerService::i(QStringLiteral("[Norvictl] 获取流量数据失败: ") + failure);
    // A tunnel whose sing-box has gone away ends the session instead of idling on.
    if (!connected_) co_return;
    const QPointer<ConnectSession> self(this);
    const bool running = co_await services_.vpnProcess().getVpnStatus();
    if (self && connected_ && !running) {
        CliOutput::errLine(QStringLiteral("VPN进程已退出"));
        emit finished(1);
    }
}

QCoro::Task<int> ConnectSession::exec() {
    // The desktop client's own lock: the window and the CLI never drive the tunnel together.
    const norvi::platform::SingleInstanceLock lock;
    if (!lock.IsFirstInstance()) {
        CliOutput::errLine(
            QStringLiteral("另一个客户端正在控制VPN（Norvi Assistant 或 norvictl connect），请先退出它"));
        co_return 1;
    }

    // The channel as the desktop window sets it up: the process manager answers on the
    // messenger that the connection controller calls through.
    AppServices& services = services_;
    services.startProcessManager();

    InterruptWatcher interrupts;
    connect(&interrupts, &InterruptWatcher::interrupted, this, [this] {
        if (stopRequested_) return;
        stopRequested_ = true;
        CliOutput::errLine(QStringLiteral("正在断开..."));
        emit finished(0);
    });

    auto& vpn = services.vpn();
    connect(&vpn, &VpnService::changed, this, &ConnectSession::printState);
    // The controller reads the host's status when it is created; a connect made meanwhile
    // would be refused.
    while (vpn.isProcessing() && !stopRequested_) co_await qCoro(&vpn, &VpnService::changed);
    if (stopRequested_) {
        services.stopProcessManager();
        co_return 0;
    }

    int exitCode = 0;
    bool failed = false;
    QString failure;
    try {
        co_await vpn.connect();
    } catch (const std::exception& e) {
        failed = true;
        failure = ToggleErrorText::forDisplay(errorText(e));
    }
    if (failed) {
        CliOutput::errLine(failure);
        exitCode = 1;
    } else if (vpn.isConnected()) {
        connected_ = true;
        printState();
        if (!stopRequested_) {
            TrafficSampler sampler(services.traffic(), kSamplePeriod, [this] { return connected_; });
            connect(&sampler, &TrafficSampler::sampled, this, [](const TrafficData& data) {
                CliOutput::outLine(QStringLiteral("上行流量 %1  下行流量 %2")
                                       .arg(TrafficFormat::formatBytes(data.uploadTotal),
                                            TrafficFormat::formatBytes(data.downloadTotal)));
            });
            connect(&sampler, &TrafficSampler::failed, this,
                    [this](const QString& failure) { sampleFailed(failure); });
            sampler.start();
            exitCode = co_await qCoro(this, &ConnectSession::finished);
            sampler.stop();
        }
        connected_ = false;
        co_await vpn.disconnect();
        printState();
    } else {
        CliOutput::errLine(QStringLiteral("VPN服务启动失败，请检查配置或网络连接"));
        exitCode = 1;
    }

    // Teardown in the window's order: the process manager goes first (it stops whatever still
    // runs and leaves the messenger), then the lock.
    services.stopProcessManager();
    co_return exitCode;
}
