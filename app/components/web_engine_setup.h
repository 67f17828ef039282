#pragma once

#include <QStringList>

// What the embedded browser engine reads once, when it starts: it must be in place before the
// QApplication exists, so the program entry calls prepareBeforeApplication() first thing.
// - As root the engine refuses to start with Chromium's sandbox: then it runs without it (and
//   without the zygote, so no engine process outlives the last page); other users keep it.
// - Without a GPU device it renders in software, so no GL failure is printed, and no GL context
//   is made at start-up; with one, the application creates the context the engine shares.
// - The engine's start-up report (qt.webenginecontext) and the pages' console output (js) are
//   not printed (QLoggingCategory filter rules: a later setFilterRules call must keep them).
// Flags and rules the user set in the environment are kept and come after ours.
class WebEngineSetup {
public:
    static void prepareBeforeApplication();
    // Just before the engine's libraries are loaded into a running application.
    static void prepareLateLoad();

    // Chromium switches prepareBeforeApplication() adds for this process.
    static QStringList chromiumFlags();
    static bool runsWithoutSandbox();
    static bool hasGpuDevice();
    // The file name of the engine's helper program on this system.
    static QString helperProgramName();
};
