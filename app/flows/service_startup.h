#pragma once

#include <qcoro/qcorotask.h>

class AppServices;

// The services' start-up order, shared by every front end: logging first, then the three
// preference-backed stores together. A store that cannot be opened is logged and start-up goes
// on (its reads give defaults); only a failure to open logging reaches the caller.
class ServiceStartup {
public:
    static QCoro::Task<void> openServices(AppServices& services);
};
