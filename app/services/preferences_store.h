#pragma once

#include <QString>
#include <QVariant>
#include <memory>

#include <qcoro/qcorotask.h>

#include "app/services/preferences_error.h"
#include "app/services/preferences_type_error.h"

class QSettings;

// The per-user key-value preferences store shared by every store service: QSettings with
// organisation "Norvi" and application "NorviAssistant" (the registry on Windows, an INI file
// under the XDG config folder elsewhere). One process-wide instance, opened by `open`; every
// write is synced to disk at once and throws PreferencesError when that fails. UI thread only.
class PreferencesStore {
public:
    // Opens the store on first call; later calls yield the same one.
    static QCoro::Task<PreferencesStore*> open();

    QVariant value(const QString& key) const;  // invalid when absent
    bool contains(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Path of the backing file (or registry key on Windows).
    QString location() const;

    // Tests keep the store in `directory` (as <directory>/Norvi/NorviAssistant.ini). The open
    // instance, if any, switches over at once, so handles held by services stay valid. An empty
    // directory restores the per-user default.
    static void setDirectoryForTesting(const QString& directory);

    ~PreferencesStore();

private:
    PreferencesStore();
    QSettings& settings() const;  // the backing store, opened on first use after a switch
    void reopen();
    void sync();

    std::unique_ptr<QSettings> settings_;
};
