#include "app/startup_sequence.h"

#include <QTimer>

#include "app/flows/service_startup.h"
#include "app/logging/logger_service.h"
#include "app/norvi_app.h"
#include "app/services/app_services.h"
#include "app/services/vpn_service.h"

namespace {
// A map as it reads in the log: {key: value, ...}.
QString mapText(const QVariantMap& map) {
    QStringList parts;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QVariant& value = it.value();
        const QString text = value.typeId() == QMetaType::Bool
                                 ? (value.toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                                 : value.toString();
        parts << it.key() + QStringLiteral(": ") + text;
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}
}  // namespace

QCoro::Task<void> StartupSequence::run(AppServices& services, norvi::channel::Messenger& messenger,
                                       RunApp runApp, std::chrono::milliseconds probeDelay) {
    try {
        // The UI binding is the QApplication the host created; logging, then the stores.
        co_await ServiceStartup::openServices(services);

        LoggerService::i(QStringLiteral("[Main] 开始运行应用"));
        QPointer<NorviApp> app = new NorviApp(services, messenger);
        AppServices* root = &services;
        // Registered before the root is handed over, so its first frame cannot be missed.
        QObject::connect(
            app, &NorviApp::firstFrame, app,
            [root, app, probeDelay] { onFirstFrame(*root, app, probeDelay); }, Qt::SingleShotConnection);
        runApp(app);
    } catch (const std::exception& e) {
        LoggerService::e(QStringLiteral("[Main] 应用启动失败"), e);
        throw;
    }
}

void StartupSequence::onFirstFrame(AppServices& services, QPointer<NorviApp> app,
                                   std::chrono::milliseconds probeDelay) {
    try {
        // Created here unless a screen already did during the first build.
        services.vpn();
        LoggerService::i(QStringLiteral("[Main] VPN服务初始化完成"));
        AppServices* root = &services;
        // Precise: a coarse timer may fire up to 5 % early, and the probe must not come before 2 s.
        QTimer::singleShot(probeDelay, Qt::PreciseTimer, app, [root] { probe(*root); });
    } catch (const std::exception& e) {
        LoggerService::e(QStringLiteral("[Main] VPN服务初始化失败"), e);
    }
}

QCoro::Task<void> StartupSequence::probe(AppServices& services) {
    try {
        const QVariantMap result = co_await services.vpn().checkVpnPermission();
        LoggerService::i(QStringLiteral("[Main] 启动后VPN权限检查结果: ") + mapText(result));
    } catch (const std::exception& e) {
        LoggerService::e(QStringLiteral("[Main] 启动后VPN相关操作失败"), e);
    }
}
