#include "app/flows/service_startup.h"

#include <exception>

#include "app/logging/logger_service.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/app_info_service.h"
#include "app/services/app_services.h"
#include "app/utils/errors.h"

namespace {
// Awaits one store's init and logs its completion; hands a failure back instead of throwing, so
// the caller can let all three settle before it reports the first one.
QCoro::Task<void> settle(QCoro::Task<void> init, QString name, std::exception_ptr* failure) {
    try {
        co_await std::move(init);
        LoggerService::i(QStringLiteral("[Main] %1初始化完成").arg(name));
    } catch (...) {
        *failure = std::current_exception();
    }
}
}  // namespace

QCoro::Task<void> ServiceStartup::openServices(AppServices& services) {
    co_await LoggerService::init();
    LoggerService::i(QStringLiteral("[Main] Qt core event loop initialised"));

    // Started one after the other without waiting, so the three opens interleave.
    std::exception_ptr failures[3];
    auto info = settle(services.appInfo().init(), QStringLiteral("AppInfoService"), &failures[0]);
    auto config = settle(services.appConfig().init(), QStringLiteral("AppConfigService"), &failures[1]);
    auto profile = settle(services.apiSingbox().init(), QStringLiteral("ApiSingboxService"), &failures[2]);
    co_await std::move(info);
    co_await std::move(config);
    co_await std::move(profile);
    std::exception_ptr first;
    for (const auto& failure : failures) {
        if (failure && !first) first = failure;
    }
    if (first) {
        LoggerService::e(QStringLiteral("[Main] 服务初始化失败"), describeError(first).message);
    } else {
        LoggerService::i(QStringLiteral("[Main] 所有服务初始化完成"));
    }
}
