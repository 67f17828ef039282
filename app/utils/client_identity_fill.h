#pragma once

#include <qcoro/qcorotask.h>

// Fills in the client identity that every account request carries (machine identifier,
// channel, system version, platform) when any of the three computed values is still missing.
// Once all are stored they are never recomputed. Failures leave the stored identity as it was.
class ClientIdentityFill {
public:
    static QCoro::Task<void> run();
};
