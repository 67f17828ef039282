#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "app/utils/singbox/singbox.h"

// Writes the sing-box configuration file before every connection attempt and remembers the
// path of the last file written. One instance per program (AppServices), UI thread only.
class SingboxConfigService {
public:
    static SingboxConfigService& instance();
    SingboxConfigService() = default;

    // Rebuilds config.json from the stores and returns its path. On failure the error is
    // passed on and no path is remembered.
    QCoro::Task<QString> refreshConfigFile();
    QCoro::Task<QString> refreshConfigFile(SingboxSectionBuilders builders);

    // Forgets the remembered path (after a new profile has been saved).
    void clearCache();

    const QString& cachedConfigPath() const { return cachedConfigPath_; }

private:
    QString cachedConfigPath_;
};
