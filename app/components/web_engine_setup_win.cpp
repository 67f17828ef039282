#include "app/components/web_engine_setup.h"

// Chromium's sandbox works for an elevated program on Windows, and the engine picks its own
// renderer there.
bool WebEngineSetup::runsWithoutSandbox() {
    return false;
}

bool WebEngineSetup::hasGpuDevice() {
    return true;
}

QString WebEngineSetup::helperProgramName() {
    return QStringLiteral("QtWebEngineProcess.exe");
}
