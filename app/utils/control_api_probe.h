#pragma once

#include <chrono>

#include <qcoro/qcorotask.h>

#include "app/utils/control_api.h"

// Asks sing-box's control API whether it answers yet: GET /version with the secret, and only
// when every listener on that port belongs to the current user. UI thread only; never throws.
class ControlApiProbe {
public:
    // True when `api` answers with 200 within `timeout`; false when nothing of ours listens,
    // the secret is refused or the time is up.
    static QCoro::Task<bool> answers(ControlApi api,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(2));
};
