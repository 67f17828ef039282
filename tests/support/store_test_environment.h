#pragma once

// Builds the program's services for the length of a test, with the preferences store, the
// password key file and the install directory (logs) in one temporary folder.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "app/flows/account_setup.h"
#include "app/logging/logger_service.h"
#include "app/services/app_services.h"
#include "app/services/preferences_store.h"
#include "host/platform/data_protection.h"
#include "tests/support/wait_task.h"

class StoreTestEnvironment {
public:
    // `options` may set what the temporary folder does not decide (the controller's waits and
    // process service, a trace).
    explicit StoreTestEnvironment(AppServices::Options options = AppServices::Options())
        : options_(std::move(options)) {
        norvi::platform::SetDataProtectionKeyFile(keyFile().toStdString());
        QDir().mkpath(installDir());
        options_.installDirectory = installDir();
        options_.preferencesDirectory = configDir();
        start();
    }
    ~StoreTestEnvironment() {
        services_.reset();
        norvi::platform::SetDataProtectionKeyFile({});
    }

    // Tears the services down and builds them again on the same folder, as a new start of the
    // program would (the stores read the files afresh).
    void restart() {
        services_.reset();
        start();
    }
    void restart(AppServices::Options options) {
        options.installDirectory = installDir();
        options.preferencesDirectory = configDir();
        options_ = std::move(options);
        restart();
    }

    AppServices& services() { return *services_; }
    // The account flows over these services, as the front ends build them.
    AccountSetup accountSetup() {
        return AccountSetup(services_->appConfig(), services_->appInfo(), services_->apiSingbox(),
                            services_->singboxConfig());
    }

    QString root() const { return dir_.path(); }
    QString configDir() const { return dir_.path() + "/config"; }
    QString iniFile() const { return configDir() + "/Norvi/NorviAssistant.ini"; }
    QString keyFile() const { return dir_.path() + "/keys/data_protection.key"; }
    QString installDir() const { return dir_.path() + "/install"; }

    // Every log line written to disk during the test.
    QByteArray logFiles() const {
        QByteArray all;
        QDirIterator it(installDir() + "/logs", QDir::Files);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly)) all += file.readAll();
        }
        return all;
    }

    // Every file below the temporary folder whose bytes contain `needle`.
    QStringList filesContaining(const QByteArray& needle) const {
        QStringList hits;
        QDirIterator it(root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle)) hits << file.fileName();
        }
        return hits;
    }

private:
    void start() {
        services_ = std::make_unique<AppServices>(options_);
        waitTask(LoggerService::init());  // the daily log file goes under installDir()/logs
    }

    QTemporaryDir dir_;
    AppServices::Options options_;
    std::unique_ptr<AppServices> services_;
};
