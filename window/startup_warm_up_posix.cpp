#include <QDBusConnection>

#include <fontconfig/fontconfig.h>

#include "window/startup_warm_up.h"

void StartupWarmUp::loadFontConfiguration() {
    // Parses the configuration files and maps the font caches: a few milliseconds that the
    // first text layout would otherwise spend on the main thread.
    FcInit();
}

void StartupWarmUp::connectSessionBus() {
    // The tray icon asks the session bus for a tray host before the first frame; the connection
    // (or the failed attempt to find a bus) is kept and shared with it.
    QDBusConnection::sessionBus();
}
