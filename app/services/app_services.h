#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "app/services/vpn_service.h"
#include "app/utils/app_paths.h"
#include "host/vpn_manager/vpn_manager.h"

class ApiSingboxService;
class AppConfigService;
class AppInfoService;
class DeviceService;
class HostThread;
class PreferencesStore;
class SingboxConfigService;
class TrafficService;
class VpnProcessService;
namespace norvi::channel {
class Messenger;
}

// The services of one program, owned in one place. The program's entry (the window's entry,
// norvictl's main) builds it before anything else and destroys it last; tests build one per test.
// The constructor builds, in this order: logging, the preferences store, the stores
// (AppInfoService, AppConfigService, ApiSingboxService, SingboxConfigService, DeviceService,
// TrafficService), the host thread, the channel messenger and the process service. The process
// manager is added by startProcessManager() and lives on the host thread, where the messenger
// delivers its calls (replies come back on the main thread), so its blocking handlers never hold
// the event loop; the connection controller is built at its first use (building it
// reads the host's status). Teardown runs in reverse, with the process manager first: sing-box is
// stopped and every call still waiting is answered before anything else goes; a controller
// operation still running is then let finish (its waits are cut short) before the controller is
// destroyed; the host thread is joined last. Each service gets the services it uses through
// its constructor; the front ends hand on what their pages and commands use. Main thread only.
//
//   AppServices services({.installDirectory = dir, .preferencesDirectory = dir + "/config"});
//   co_await ServiceStartup::openServices(services);
//   VpnService& vpn = services.vpn();
class AppServices {
public:
    struct Options {
        // Parent of data/ and logs/; empty: the folder of the running executable.
        QString installDirectory{};
        // The preferences live in <dir>/Norvi/NorviAssistant.ini; empty: the per-user store.
        QString preferencesDirectory{};
        // How the controller waits; empty: real time.
        VpnService::Delay vpnDelay{};
        // The controller's client of the process channel; null: the one built here. Must outlive
        // this object.
        VpnProcessService* processService = nullptr;
        // Called with "+Name" once a service has been built and "-Name" once it is gone.
        std::function<void(const QString& event)> trace{};
    };

    AppServices();
    explicit AppServices(Options options);
    ~AppServices();

    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    const Options& options() const { return options_; }
    const AppPaths& paths() const { return paths_; }

    PreferencesStore& preferences() { return *preferences_; }
    AppInfoService& appInfo() { return *appInfo_; }
    AppConfigService& appConfig() { return *appConfig_; }
    ApiSingboxService& apiSingbox() { return *apiSingbox_; }
    SingboxConfigService& singboxConfig() { return *singboxConfig_; }
    DeviceService& device() { return *device_; }
    TrafficService& traffic() { return *traffic_; }
    norvi::channel::Messenger& messenger() { return *messenger_; }
    // The controller's client: the override of the options, else the one on messenger().
    VpnProcessService& vpnProcess();
    // The connection controller, built at the first call.
    VpnService& vpn();

    // Hosts the process manager on messenger(), as the desktop window does: built, served and
    // destroyed on the host thread (this waits for each); an empty install_directory means this
    // object's install directory. Replaces a running one.
    VpnManager& startProcessManager(VpnManager::Options options = {});
    // Destroys the process manager on the host thread (stopping sing-box) and waits for that;
    // nothing when none runs.
    void stopProcessManager();
    // Its state getters may be read here; everything else belongs to the host thread.
    VpnManager* processManager() { return processManager_.get(); }

private:
    void traced(const char* name, bool built) const;
    // Runs the event loop until the controller's operations have ended, or `limit` passes.
    bool drainVpn();

    Options options_;
    AppPaths paths_;
    std::unique_ptr<PreferencesStore> preferences_;
    std::unique_ptr<AppInfoService> appInfo_;
    std::unique_ptr<AppConfigService> appConfig_;
    std::unique_ptr<ApiSingboxService> apiSingbox_;
    std::unique_ptr<SingboxConfigService> singboxConfig_;
    std::unique_ptr<DeviceService> device_;
    std::unique_ptr<TrafficService> traffic_;
    std::unique_ptr<HostThread> host_;
    std::unique_ptr<norvi::channel::Messenger> messenger_;
    std::unique_ptr<VpnProcessService> vpnProcess_;
    std::unique_ptr<VpnManager> processManager_;
    std::unique_ptr<VpnService> vpn_;
};
