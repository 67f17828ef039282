#pragma once

#include <QStringList>

#include <qcoro/qcorotask.h>

class AppServices;

// The headless client: one command per run, on the same services, stores, install directory
// and log files as the desktop client. Exit codes: 0 success, 1 failure (message on standard
// error), 2 usage.
class Norvictl {
public:
    static constexpr int kOk = 0;
    static constexpr int kFailure = 1;
    static constexpr int kUsage = 2;

    // arguments without the program name; `services` must outlive the run.
    static QCoro::Task<int> run(AppServices& services, QStringList arguments);

    // Output of `norvictl --help`.
    static QString usage();
};
