#pragma once

#include <QString>
#include <chrono>
#include <functional>

// What a second start does while the first instance runs: asks the first to bring its window
// forward (a window hidden in the tray stays hidden), then tells the user with the information
// box "应用程序已在运行". The box is modal and waits for the user.
class SecondInstance {
public:
    static constexpr const char* kCaption = "应用程序已在运行";
    static constexpr const char* kMessage = "Norvi电商助手 已经在运行中。\n\n请检查任务栏或系统托盘。";

    // Returns the exit code (0). `showMessage` is the box; tests pass one that closes itself.
    static int run(const QString& endpoint, const std::function<void()>& showMessage = showRunningMessage);
    static void showRunningMessage();

    // `--quit` (what an uninstaller calls): asks a running first instance to quit as its tray's
    // "退出" does (the tunnel stopped first) and waits up to `limit` for it to end. Returns 0
    // when no instance runs any more, 1 when one still does.
    static int quitRunning(const QString& endpoint,
                           std::chrono::milliseconds limit = std::chrono::seconds(20));
};
