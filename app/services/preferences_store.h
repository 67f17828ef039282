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
// under the XDG config folder elsewhere). One instance per program, owned by AppServices and
// opened by `open`; every write is synced to disk at once and throws PreferencesError when that
// fails. UI thread only.
class PreferencesStore {
public:
    // The program's store, opened on the first call; later calls yield the same one. Fails when
    // no AppServices has been built.
    static QCoro::Task<PreferencesStore*> open();

    // The store in `directory` (as <directory>/Norvi/NorviAssistant.ini), or the per-user one
    // when it is empty. Nothing is read or created before the first use.
    explicit PreferencesStore(QString directory);

    QVariant value(const QString& key) const;  // invalid when absent
    bool contains(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Path of the backing file (or registry key on Windows).
    QString location() const;

    ~PreferencesStore();

private:
    QSettings& settings() const;  // the backing store, opened on first use after a switch
    void reopen();
    void sync();

    QString directory_;
    std::unique_ptr<QSettings> settings_;
};
