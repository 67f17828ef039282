#include "window/startup_warm_up.h"

#include <QFontDatabase>

StartupWarmUp::StartupWarmUp() {
    std::packaged_task<QStringList(std::future<bool>)> task([](std::future<bool> applicationCreated) {
        loadFontConfiguration();
        // Qt's font database would load the configuration itself; asked only once it is there,
        // it does not load a second copy.
        return applicationCreated.get() ? QFontDatabase::families() : QStringList();
    });
    families_ = task.get_future();
    fontThread_ = std::thread(std::move(task), applicationCreated_.get_future());
}

StartupWarmUp::~StartupWarmUp() {
    wait();
}

void StartupWarmUp::applicationCreated() {
    if (told_) return;
    told_ = true;
    applicationCreated_.set_value(true);
    // Its own thread: the tray asks for the bus before the first text is laid out.
    busThread_ = std::thread(&StartupWarmUp::connectSessionBus);
}

QStringList StartupWarmUp::wait() {
    if (!told_) {
        told_ = true;
        applicationCreated_.set_value(false);
    }
    if (fontThread_.joinable()) fontThread_.join();
    if (busThread_.joinable()) busThread_.join();
    return families_.valid() ? families_.get() : QStringList();
}
