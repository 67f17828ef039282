#pragma once

#include <QPointer>
#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

class AppServices;
class NorviApp;
namespace norvi::channel {
class Messenger;
}

// The application's entry routine: opens logging, then the three stores together, builds the
// root NorviApp and hands it to `runApp` (the window shows it), and after its first frame makes
// sure the connection controller exists and runs the permission probe `probeDelay` later.
// Completes once the root is running and the first-frame callback is registered; throws only
// when logging cannot be opened ("[Main] 应用启动失败"). UI thread only.
class StartupSequence {
public:
    static constexpr std::chrono::milliseconds kProbeDelay{2000};
    using RunApp = std::function<void(NorviApp* app)>;

    // `services` must outlive the root and its probe; the root's screens answer on `messenger`.
    static QCoro::Task<void> run(AppServices& services, norvi::channel::Messenger& messenger, RunApp runApp,
                                 std::chrono::milliseconds probeDelay = kProbeDelay);

private:
    static void onFirstFrame(AppServices& services, QPointer<NorviApp> app,
                             std::chrono::milliseconds probeDelay);
    static QCoro::Task<void> probe(AppServices& services);
};
