/*
 * Builds the sing-box configuration file from the stored profile and IPv6 choice, and keeps its
 * path once the write has succeeded. Both refresh forms end in the one taking builders, which also
 * tells the control API source that a new file exists.
 */
#include "app/services/singbox_config_service.h"

#include "app/logging/logger_service.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"

// controlApi_ reads paths_, not the moved-from parameter, so paths_ must stay declared before it.
SingboxConfigService::SingboxConfigService(const ApiSingboxService& profile, const AppConfigService& config,
                                           AppPaths paths)
    : profile_(profile),
      config_(config),
      paths_(std::move(paths)),
      controlApi_(ControlApiSource::fromFile(paths_.dataDirectory() + QStringLiteral("/config.json"))) {}

SingboxSectionBuilders SingboxConfigService::sectionsFromStores() const {
    // The lambdas capture the services rather than this object, so the builders depend only on the
    // services' lifetime.
    const ApiSingboxService* profile = &profile_;
    const AppConfigService* config = &config_;
    return SingboxSectionBuilders::reading([profile] { return profile->storedProfile(); },
                                           [config] { return config->enableIpv6(); });
}

QCoro::Task<QString> SingboxConfigService::refreshConfigFile() {
    return refreshConfigFile(sectionsFromStores());
}

QCoro::Task<QString> SingboxConfigService::refreshConfigFile(SingboxSectionBuilders builders) {
    LoggerService::i("[SingboxConfigService] 强制刷新配置文件...");
    // Cleared before the await, so a build that throws leaves no stale path behind.
    cachedConfigPath_.clear();
    const QString path = co_await buildSingboxJsonFile(std::move(builders), paths_);
    cachedConfigPath_ = path;
    controlApi_.configurationWritten();
    LoggerService::i("[SingboxConfigService] 配置文件刷新完成: " + path);
    co_return path;
}

void SingboxConfigService::clearCache() {
    LoggerService::i("[SingboxConfigService] 清除配置文件缓存");
    cachedConfigPath_.clear();
}
