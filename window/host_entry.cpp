// norvi_assistant: the desktop client's entry. Log writer, single instance, the window with its
// tray icon, the process manager on the channel, the application's start-up, the event loop;
// then the teardown: process manager first (sing-box stopped), the application, the window.
#include <QApplication>
#include <QScopeGuard>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/components/web_engine_setup.h"
#include "app/norvi_app.h"
#include "app/services/app_services.h"
#include "app/startup_sequence.h"
#include "app/utils/interrupt_watcher.h"
#include "host/log_writer/native_logger.h"
#include "host/platform/single_instance.h"
#include "window/instance_channel.h"
#include "window/main_window.h"
#include "window/second_instance.h"
#include "window/startup_warm_up.h"
#include "window/test_hooks.h"

namespace {
// Qt ends the process when no window system can be reached; that is the case of a window that
// cannot be created, whose exit code is 1.
void failWithoutWindowSystem(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg) std::_Exit(1);
}
}  // namespace

int main(int argc, char** argv) {
    // The detect page's browser engine reads its settings before the application exists.
    WebEngineSetup::prepareBeforeApplication();
    // Fonts and the tray's message bus load on a second thread while this one sets up. Started
    // only now: the font configuration reads the environment, which adding a variable (above)
    // may move from under another thread.
    StartupWarmUp warmUp;
    const QtMessageHandler previous = qInstallMessageHandler(failWithoutWindowSystem);
    QApplication app(argc, argv);
    const auto joinWarmUp = qScopeGuard([&warmUp] { warmUp.wait(); });
    warmUp.applicationCreated();
    qInstallMessageHandler(previous);
    // Wayland matches the window to its desktop entry (and so its icon and name) by this id.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.norvi.assistant"));
    // The window hides to the tray; closing menus or boxes must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString endpoint = QString::fromStdString(norvi::platform::SingleInstanceEndpoint());
    // An uninstaller's way to end a running client before it removes the files.
    if (QCoreApplication::arguments().contains(QStringLiteral("--quit"))) {
        NativeLogger::Instance().Initialize();
        return SecondInstance::quitRunning(endpoint);
    }

    NativeLogger::Instance().Initialize();
    NativeLogger::Instance().Info("应用启动", "Main");

    if (!norvi::platform::CheckSingleInstance()) return SecondInstance::run(endpoint);

    // The services in their fixed order (logging, preferences, stores, messenger); the process
    // manager joins once the window exists; the controller is built after the first frame.
    auto services = std::make_unique<AppServices>();
    InstanceChannel instances;
    auto window = std::make_unique<MainWindow>();
    if (!window->createWindowAndTray(QString::fromUtf8(MainWindow::kTitle), MainWindow::kOrigin,
                                     MainWindow::kSize)) {
        norvi::platform::ReleaseSingleInstance();
        return 1;
    }
    window->setQuitOnExit(true);
    QObject::connect(&instances, &InstanceChannel::activationRequested, window.get(),
                     &MainWindow::bringForward);
    QObject::connect(&instances, &InstanceChannel::quitRequested, window.get(), &MainWindow::exitFromTray);
    if (!instances.listen(endpoint)) NativeLogger::Instance().Info("单实例通道无法监听", "Main");
    services->startProcessManager();

    InterruptWatcher interrupts;
    // exit(), not quit(): quit() first asks the window to close, and a close only hides it.
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, &app, [] { QCoreApplication::exit(0); });
    TestHooks::install(*window);

    StartupSequence::run(*services, services->messenger(),
                         [&window](NorviApp* root) { window->setContent(root); });
    app.exec();

    // Process manager first (sing-box stopped), then the application, then the window.
    services->stopProcessManager();
    delete window->takeContent();
    services.reset();
    window.reset();
    norvi::platform::ReleaseSingleInstance();
    return 0;
}
