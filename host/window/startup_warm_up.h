#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>
#include <future>
#include <optional>
#include <thread>

// Loads, on other threads, what the main thread would otherwise load while it builds the window
// before the first frame: the system's font configuration (started before the QApplication
// exists), then Qt's font database with the fallback families of the window's fonts; and the
// session message bus that the tray icon asks for a tray. All of these are shared by the
// process's threads. Owned by the program's entry on the main thread; wait() and the destructor
// block until the threads end, which must happen before the QApplication is destroyed. Start it
// after the program's own changes to the environment: its thread reads the environment, and
// setenv() of a new variable frees the array such a read walks.
class StartupWarmUp {
public:
    StartupWarmUp();
    ~StartupWarmUp();
    StartupWarmUp(const StartupWarmUp&) = delete;
    StartupWarmUp& operator=(const StartupWarmUp&) = delete;

    // Once the QApplication exists, at most once: lay `sample` out in `fonts` and connect to the
    // session bus. Without it only the font configuration is loaded.
    void applicationCreated(QList<QFont> fonts, QString sample);
    // Waits for the threads; the family each font resolved to there, in order.
    QStringList wait();

private:
    struct Job {
        QList<QFont> fonts;
        QString sample;
    };

    // Per platform: fontconfig where Qt uses it, the D-Bus session bus where the tray uses it.
    static void loadFontConfiguration();
    static void connectSessionBus();
    static QStringList resolve(const Job& job);

    std::promise<std::optional<Job>> job_;
    bool jobGiven_ = false;
    std::future<QStringList> resolved_;
    std::thread fontThread_;
    std::thread busThread_;
};
