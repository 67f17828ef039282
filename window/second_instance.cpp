#include "window/second_instance.h"

#include <QMessageBox>
#include <QThread>

#include "host/log_writer/native_logger.h"
#include "host/platform/native_window.h"
#include "host/platform/single_instance.h"
#include "window/instance_channel.h"

int SecondInstance::run(const QString& endpoint, const std::function<void()>& showMessage) {
    // The first instance may only take the foreground if this one, in front now, allows it.
    norvi::platform::AllowOtherProcessForeground();
    if (!InstanceChannel::requestActivation(endpoint)) {
        NativeLogger::Instance().Info("未能联系到正在运行的实例", "Main");
    }
    showMessage();
    return 0;
}

int SecondInstance::quitRunning(const QString& endpoint, std::chrono::milliseconds limit) {
    const auto nothingRuns = [] { return norvi::platform::SingleInstanceLock().IsFirstInstance(); };
    if (nothingRuns()) return 0;
    norvi::platform::LocalPeerProcess first;
    if (!InstanceChannel::requestQuit(endpoint, first)) {
        NativeLogger::Instance().Info("未能联系到正在运行的实例", "Main");
        return nothingRuns() ? 0 : 1;
    }
    // The lock is let go before the program has finished ending, and until it has, Windows
    // keeps its executable and DLLs in use: an uninstaller waits for the process itself.
    if (first.valid()) return first.WaitForExit(limit) ? 0 : 1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (nothingRuns()) return 0;
        QThread::msleep(100);
    }
    return 1;
}

void SecondInstance::showRunningMessage() {
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(kCaption), QString::fromUtf8(kMessage),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("alreadyRunningBox"));
    box.exec();
}
