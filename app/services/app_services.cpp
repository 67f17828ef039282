#include "app/services/app_services.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <stdexcept>

#include "app/logging/logger_service.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/app_info_service.h"
#include "app/services/device_service.h"
#include "app/services/host_thread.h"
#include "app/services/preferences_store.h"
#include "app/services/singbox_config_service.h"
#include "app/services/traffic_service.h"
#include "app/services/vpn_process_service.h"
#include "app/utils/main_thread_poster.h"
#include "host/channel/messenger.h"

namespace {

// Longer than any single wait of the controller (a 3 s status poll); a reply that never comes
// is the only way to exceed it.
constexpr int kDrainLimitMs = 10000;

}  // namespace

void AppServices::traced(const char* name, bool built) const {
    if (!options_.trace) return;
    options_.trace((built ? QStringLiteral("+") : QStringLiteral("-")) + QLatin1String(name));
}

AppServices::AppServices() : AppServices(Options{}) {}

AppServices::AppServices(Options options) : options_(std::move(options)), paths_(options_.installDirectory) {
    LoggerService::useDirectories(paths_);
    // Logging writes to the console from the start; init() opens its file below the install
    // directory, which is known from here on.
    traced("LoggerService", true);
    preferences_ = std::make_unique<PreferencesStore>(options_.preferencesDirectory);
    traced("PreferencesStore", true);
    appInfo_ = std::make_unique<AppInfoService>(*preferences_);
    traced("AppInfoService", true);
    appConfig_ = std::make_unique<AppConfigService>(*preferences_);
    traced("AppConfigService", true);
    apiSingbox_ = std::make_unique<ApiSingboxService>(*preferences_);
    traced("ApiSingboxService", true);
    singboxConfig_ = std::make_unique<SingboxConfigService>(*apiSingbox_, *appConfig_, paths_);
    traced("SingboxConfigService", true);
    device_ = std::make_unique<DeviceService>();
    traced("DeviceService", true);
    // Samples reach the control API that the last written configuration names.
    traffic_ = std::make_unique<TrafficService>(singboxConfig_->controlApi());
    traced("TrafficService", true);
    host_ = std::make_unique<HostThread>();
    messenger_ = std::make_unique<norvi::channel::Messenger>(MainThreadPoster(), host_->poster());
    traced("Messenger", true);
    vpnProcess_ = std::make_unique<VpnProcessService>(*messenger_);
    traced("VpnProcessService", true);
}

AppServices::~AppServices() {
    // The controller stops notifying and stops waiting first, so that what the manager's going
    // away answers runs to the end quickly.
    if (vpn_) vpn_->_shutDown();
    stopProcessManager();
    if (vpn_) {
        if (drainVpn()) {
            vpn_.reset();
            traced("VpnService", false);
        } else {
            // An operation is still waiting for a reply and would touch what it uses when it
            // arrives: it keeps the controller and everything below it.
            (void)vpn_.release();
            (void)vpnProcess_.release();
            (void)messenger_.release();
            (void)singboxConfig_.release();
            (void)apiSingbox_.release();
            (void)appConfig_.release();
        }
    }
    vpnProcess_.reset();
    traced("VpnProcessService", false);
    messenger_.reset();
    traced("Messenger", false);
    // After the process manager: the thread that forked sing-box stays until it is gone.
    host_.reset();
    traffic_.reset();
    traced("TrafficService", false);
    device_.reset();
    traced("DeviceService", false);
    singboxConfig_.reset();
    traced("SingboxConfigService", false);
    apiSingbox_.reset();
    traced("ApiSingboxService", false);
    appConfig_.reset();
    traced("AppConfigService", false);
    appInfo_.reset();
    traced("AppInfoService", false);
    preferences_.reset();
    traced("PreferencesStore", false);
    LoggerService::close();
    traced("LoggerService", false);
}

VpnProcessService& AppServices::vpnProcess() {
    return options_.processService != nullptr ? *options_.processService : *vpnProcess_;
}

VpnService& AppServices::vpn() {
    if (!vpn_) {
        VpnService::Delay delay =
            options_.vpnDelay ? options_.vpnDelay : VpnService::Delay(VpnService::realDelay);
        vpn_.reset(
            new VpnService(vpnProcess(), *singboxConfig_, *apiSingbox_, *appConfig_, std::move(delay)));
        traced("VpnService", true);
    }
    return *vpn_;
}

VpnManager& AppServices::startProcessManager(VpnManager::Options options) {
    stopProcessManager();
    if (options.install_directory.empty() && !options_.installDirectory.isEmpty()) {
        options.install_directory = std::filesystem::path(options_.installDirectory.toStdU16String());
    }
    // The leftover sweep runs `ip` a few times and need not hold up the caller (the window's
    // start): the controller's first status call, made as it is created, sweeps when no
    // sing-box of ours runs, on the host thread ahead of any start.
    options.sweep_on_register = false;
    host_->runAndWait([&] {
        processManager_ = std::make_unique<VpnManager>(std::move(options));
        processManager_->RegisterMethodChannelDirect(*messenger_);
    });
    traced("VpnManager", true);
    return *processManager_;
}

void AppServices::stopProcessManager() {
    if (!processManager_) return;
    host_->runAndWait([this] { processManager_.reset(); });
    traced("VpnManager", false);
}

bool AppServices::drainVpn() {
    if (!vpn_->_running()) return true;
    if (QCoreApplication::instance() == nullptr) return false;
    const QDeadlineTimer deadline(kDrainLimitMs);
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (!vpn_->_running() || deadline.hasExpired()) loop.quit();
    });
    tick.start(10);
    loop.exec();
    return !vpn_->_running();
}
