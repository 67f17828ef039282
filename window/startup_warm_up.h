#pragma once

#include <QStringList>
#include <future>
#include <thread>

// Loads, on other threads, what the main thread would otherwise load while it builds the window
// before the first frame: the system's font configuration (started before the QApplication
// exists) and then Qt's font database, both shared by the process's threads; and the session
// message bus that the tray icon asks for a tray. Font engines are not made here: they belong to
// the thread that makes them, and making them twice only took processor time from the main
// thread. Owned by the program's entry on the main thread; wait() and the destructor block until
// the threads end, which must happen before the QApplication is destroyed. Start it after the
// program's own changes to the environment: its thread reads the environment, and setenv() of a
// new variable frees the array such a read walks.
class StartupWarmUp {
public:
    StartupWarmUp();
    ~StartupWarmUp();
    StartupWarmUp(const StartupWarmUp&) = delete;
    StartupWarmUp& operator=(const StartupWarmUp&) = delete;

    // Once the QApplication exists, at most once: fill Qt's font database and connect to the
    // session bus. Without it only the font configuration is loaded.
    void applicationCreated();
    // Waits for the threads; the font families the database held there (empty without
    // applicationCreated()).
    QStringList wait();

private:
    // Per platform: fontconfig where Qt uses it, the D-Bus session bus where the tray uses it.
    static void loadFontConfiguration();
    static void connectSessionBus();

    std::promise<bool> applicationCreated_;
    bool told_ = false;
    std::future<QStringList> families_;
    std::thread fontThread_;
    std::thread busThread_;
};
