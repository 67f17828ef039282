#pragma once

#include <QString>

// What the connection controller is doing right now.
enum class VpnAction { idle, connecting, disconnecting };

// "VpnAction." followed by the value's name, e.g. "VpnAction.connecting".
inline QString toString(VpnAction action) {
    switch (action) {
        case VpnAction::idle: return QStringLiteral("VpnAction.idle");
        case VpnAction::connecting: return QStringLiteral("VpnAction.connecting");
        case VpnAction::disconnecting: return QStringLiteral("VpnAction.disconnecting");
    }
    return QStringLiteral("VpnAction.idle");
}
