#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/services/channel_error.h"
#include "host/channel/encodable_value.h"
#include "host/channel/messenger.h"

// The application's client of the host's process channel. Stateless: each operation is one
// call whose reply arrives on the main thread, without a time limit. Queries read every failure
// as false (and log it); commands log a failure and rethrow it (a ChannelError).
class VpnProcessService {
public:
    static constexpr const char* kChannelName = "com.norvi.assistant/vpn_process";

    // The messenger must outlive the service.
    explicit VpnProcessService(norvi::channel::Messenger& messenger) : messenger_(&messenger) {}

    QCoro::Task<void> startVpn(QString configPath);
    QCoro::Task<void> stopVpn();
    QCoro::Task<bool> getVpnStatus();
    QCoro::Task<bool> checkTunDriverAvailable();
    QCoro::Task<bool> installWinTunDriver();
    // No channel call: the platform needs no separate VPN permission.
    QCoro::Task<QVariantMap> checkVpnPermission();

private:
    // The success value of `method`, or a ChannelError for any other reply.
    QCoro::Task<norvi::channel::EncodableValue> call(std::string method,
                                                     std::optional<norvi::channel::EncodableValue> arguments);

    norvi::channel::Messenger* messenger_;
};
