#include "host/window/startup_warm_up.h"

#include <QFontInfo>
#include <QFontMetrics>

StartupWarmUp::StartupWarmUp() {
    std::packaged_task<QStringList(std::future<std::optional<Job>>)> task(
        [](std::future<std::optional<Job>> job) {
            loadFontConfiguration();
            // Qt's font database would load the configuration itself; asked only once it is
            // there, it does not load a second copy.
            const std::optional<Job> given = job.get();
            return given ? resolve(*given) : QStringList();
        });
    resolved_ = task.get_future();
    fontThread_ = std::thread(std::move(task), job_.get_future());
}

StartupWarmUp::~StartupWarmUp() {
    wait();
}

void StartupWarmUp::applicationCreated(QList<QFont> fonts, QString sample) {
    if (jobGiven_) return;
    jobGiven_ = true;
    job_.set_value(Job{std::move(fonts), std::move(sample)});
    // Its own thread: the tray asks for the bus before the first text is laid out.
    busThread_ = std::thread(&StartupWarmUp::connectSessionBus);
}

QStringList StartupWarmUp::wait() {
    if (!jobGiven_) {
        jobGiven_ = true;
        job_.set_value(std::nullopt);
    }
    if (fontThread_.joinable()) fontThread_.join();
    if (busThread_.joinable()) busThread_.join();
    return resolved_.valid() ? resolved_.get() : QStringList();
}

QStringList StartupWarmUp::resolve(const Job& job) {
    QStringList families;
    for (const QFont& font : job.fonts) {
        // Laying the text out picks the fallback families for each of its scripts; the font
        // engines themselves stay with this thread, the database and the fallback lists do not.
        QFontMetrics(font).horizontalAdvance(job.sample);
        families << QFontInfo(font).family();
    }
    return families;
}
