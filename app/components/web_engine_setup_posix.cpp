/*
 * Answers the engine's set-up questions on POSIX systems from the effective user and the GPU's
 * render nodes.
 */
#include <QDir>
#include <unistd.h>

#include "app/components/web_engine_setup.h"

bool WebEngineSetup::runsWithoutSandbox() {
    return geteuid() == 0;
}

bool WebEngineSetup::hasGpuDevice() {
    // Device nodes are listed only with QDir::System; a missing folder gives an empty list, hence
    // no GPU.
    return !QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty();
}

QString WebEngineSetup::helperProgramName() {
    return QStringLiteral("QtWebEngineProcess");
}
