#pragma once

#include <string>

// The host's log writer: one process-wide instance appending to the daily file shared with
// the application layer. Safe to call from any thread.
class NativeLogger {
public:
    static NativeLogger& Instance();

    bool Initialize();
    void Log(int level, const std::string& message, const std::string& tag);
    void Info(const std::string& message, const std::string& tag) { Log(1, message, tag); }
    void CheckAndRotate();
    void CleanupOldLogs();
    std::string GetInstallDirectory();

private:
    NativeLogger() = default;
};
