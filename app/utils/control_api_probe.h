#pragma once

#include <QString>
#include <chrono>

#include <qcoro/qcorotask.h>

// Asks sing-box's control API whether it answers yet: GET /version at the controller address
// that a configuration file names, with that file's secret, and only when every listener on that
// port belongs to the current user. UI thread only; never throws.
class ControlApiProbe {
public:
    // True when the API named in `configPath` answers with 200 within `timeout`; false when the
    // file names none, nothing of ours listens, the secret is refused or the time is up.
    static QCoro::Task<bool> answers(QString configPath,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(2));
};
