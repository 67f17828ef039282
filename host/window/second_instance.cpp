#include "host/window/second_instance.h"

#include <QMessageBox>

#include "host/log_writer/native_logger.h"
#include "host/platform/native_window.h"
#include "host/window/instance_channel.h"

int SecondInstance::run(const QString& endpoint, const std::function<void()>& showMessage) {
    // The first instance may only take the foreground if this one, in front now, allows it.
    norvi::platform::AllowOtherProcessForeground();
    if (!InstanceChannel::requestActivation(endpoint)) {
        NativeLogger::Instance().Info("未能联系到正在运行的实例", "Main");
    }
    showMessage();
    return 0;
}

void SecondInstance::showRunningMessage() {
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(kCaption), QString::fromUtf8(kMessage),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("alreadyRunningBox"));
    box.exec();
}
