#pragma once

#include <QString>
#include <chrono>

#include <qcoro/qcorotask.h>

// Asks sing-box's control API whether it answers yet: GET /version at the controller address
// that a configuration file names, with that file's secret. UI thread only; never throws.
class ControlApiProbe {
public:
    // True when the API named in `configPath` answers with 200 within `timeout`; false when the
    // file names none, nothing listens, the secret is refused or the time is up.
    static QCoro::Task<bool> answers(QString configPath,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(2));
};
