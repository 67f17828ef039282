#include "app/services/singbox_config_service.h"

#include "app/services/app_services.h"
#include "app/services/logger_service.h"

SingboxConfigService& SingboxConfigService::instance() {
    return AppServices::current().singboxConfig();
}

QCoro::Task<QString> SingboxConfigService::refreshConfigFile() {
    return refreshConfigFile(SingboxSectionBuilders::fromStores());
}

QCoro::Task<QString> SingboxConfigService::refreshConfigFile(SingboxSectionBuilders builders) {
    LoggerService::i("[SingboxConfigService] 强制刷新配置文件...");
    cachedConfigPath_.clear();
    const QString path = co_await buildSingboxJsonFile(std::move(builders));
    cachedConfigPath_ = path;
    LoggerService::i("[SingboxConfigService] 配置文件刷新完成: " + path);
    co_return path;
}

void SingboxConfigService::clearCache() {
    LoggerService::i("[SingboxConfigService] 清除配置文件缓存");
    cachedConfigPath_.clear();
}
