#pragma once

// A control API source that always names 127.0.0.1:`port` with `secret`: for a stand-in on a
// port of the test's, without a configuration file.
#include <QString>

#include "app/services/control_api_source.h"
#include "app/utils/control_api.h"

inline ControlApiSource fixedControlApi(quint16 port, const QString& secret = {}) {
    return ControlApiSource([api = ControlApi(QStringLiteral("127.0.0.1"), port, secret)] { return api; });
}
