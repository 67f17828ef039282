#include "app/services/vpn_service.h"

// What a Linux user has to fix: the rights to create a TUN interface and the device itself.
QString VpnService::_tunUnavailableMessage() {
    return QStringLiteral(
        "系统不支持TUN功能，无法启动VPN。请确保以root身份运行或具有CAP_NET_ADMIN权限，并且/dev/net/"
        "tun可用。");
}
