#include "window/startup_warm_up.h"

// Qt reads the system's fonts itself, and the notification area needs no message bus.
void StartupWarmUp::loadFontConfiguration() {}

void StartupWarmUp::connectSessionBus() {}
