/*
 * Gathers the stored profile and the IPv6 choice from two service singletons. The user id and flow
 * are converted to UTF-8 std::string; the other fields are passed on as the store returns them.
 */
#include "app/utils/singbox/stored_profile.h"

#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"

ApiSingboxConfigModel storedProfile() {
    const ApiSingboxService& store = ApiSingboxService::instance();
    return ApiSingboxConfigModel{
        .dns = store.dns(),
        .userId = store.userId().toStdString(),
        .userFlow = store.userFlow().toStdString(),
        .rules = store.rules(),
        .servers = store.servers(),
    };
}

bool storedEnableIpv6() {
    return AppConfigService::instance().enableIpv6();
}
