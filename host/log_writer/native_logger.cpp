#include "host/log_writer/native_logger.h"

#include <cstdio>

#include "host/platform/executable_path.h"

// Minimal writer so that the host can log; the full file output lands separately.
NativeLogger& NativeLogger::Instance() {
    static NativeLogger instance;
    return instance;
}

bool NativeLogger::Initialize() { return true; }

void NativeLogger::Log(int level, const std::string& message, const std::string& tag) {
    std::fprintf(stdout, "[%d] [%s] %s\n", level, tag.c_str(), message.c_str());
}

void NativeLogger::CheckAndRotate() {}
void NativeLogger::CleanupOldLogs() {}

std::string NativeLogger::GetInstallDirectory() { return norvi::platform::InstallDirectory().string(); }
