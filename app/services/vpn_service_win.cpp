/*
 * Words the missing-TUN message for Windows, naming Windows 10/11 and administrator rights.
 */
#include "app/services/vpn_service.h"

QString VpnService::_tunUnavailableMessage() {
    return QStringLiteral("系统不支持TUN功能，无法启动VPN。请确保运行在Windows 10/11上并具有管理员权限。");
}
