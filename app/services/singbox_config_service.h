#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "app/services/control_api_source.h"
#include "app/singbox_config/singbox.h"
#include "app/utils/app_paths.h"

class ApiSingboxService;
class AppConfigService;

// Writes the sing-box configuration file before every connection attempt and remembers the
// path of the last file written and, read once per file written, the control API it names.
// One instance per program (AppServices), UI thread only.
class SingboxConfigService {
public:
    SingboxConfigService(const ApiSingboxService& profile, const AppConfigService& config, AppPaths paths);

    // The document's sections from the stored profile and IPv6 choice, read as each is built.
    SingboxSectionBuilders sectionsFromStores() const;

    // Rebuilds config.json from the stores and returns its path. On failure the error is
    // passed on and no path is remembered.
    QCoro::Task<QString> refreshConfigFile();
    QCoro::Task<QString> refreshConfigFile(SingboxSectionBuilders builders);

    // Forgets the remembered path (after a new profile has been saved).
    void clearCache();

    const QString& cachedConfigPath() const { return cachedConfigPath_; }

    // The control API of the data directory's config.json, read again after each write.
    ControlApiSource& controlApi() { return controlApi_; }

private:
    const ApiSingboxService& profile_;
    const AppConfigService& config_;
    AppPaths paths_;
    QString cachedConfigPath_;
    ControlApiSource controlApi_;
};
