#pragma once

// Points the preferences store, the password key file and the install directory (logs) into
// one temporary folder for the length of a test.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include "app/services/logger_service.h"
#include "app/services/preferences_store.h"
#include "app/utils/app_paths.h"
#include "host/platform/data_protection.h"
#include "tests/support/wait_task.h"

class StoreTestEnvironment {
public:
    StoreTestEnvironment() {
        PreferencesStore::setDirectoryForTesting(configDir());
        norvi::platform::SetDataProtectionKeyFile(keyFile().toStdString());
        QDir().mkpath(installDir());
        AppPaths::setInstallDirectoryForTesting(installDir());
        waitTask(LoggerService::init());  // the daily log file goes under installDir()/logs
    }
    ~StoreTestEnvironment() {
        LoggerService::resetForTesting();
        PreferencesStore::setDirectoryForTesting(QString());
        norvi::platform::SetDataProtectionKeyFile({});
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
    QTemporaryDir dir_;
};
