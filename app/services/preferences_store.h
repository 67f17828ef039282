#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/services/preferences_error.h"
#include "app/services/preferences_type_error.h"

class QSettings;

// The per-user key-value preferences store shared by every store service: organisation "Norvi",
// application "NorviAssistant" (the registry on Windows, an INI file under the XDG config folder
// elsewhere, or <directory>/Norvi/NorviAssistant.ini when a directory is given). One instance per
// program, owned by AppServices and opened by `open`. Every write reaches the disk before it
// returns and throws PreferencesError when it does not (a full disk included).
//
// The INI file is in QSettings' own format, but written whole or not at all: the new text is
// made by QSettings in a scratch file, read back to prove it complete, and then replaced
// atomically (WriteFileAtomically), so that a killed program or a full disk leaves the previous
// file. QSettings alone empties the file when the disk fills up and reports success. UI thread
// only.
class PreferencesStore {
public:
    // This store, opened on the first call; later calls yield the same one. Fails when the file
    // exists but cannot be read.
    QCoro::Task<PreferencesStore*> open();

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
    // The per-OS steps (preferences_store_win.cpp, preferences_store_posix.cpp):
    bool inRegistry() const;  // Windows keeps the per-user store in the registry
    // Makes `fresh` a second name of the file at `path` (a hard link: no room needed); false
    // where that is not done and the file is read under its own name.
    static bool linkForFreshRead(const QString& path, const QString& fresh);
    // Takes the group's and others' rights from an existing file where files carry them.
    static void keepOwnerOnly(const QString& path);
    QSettings& registry() const;  // the Windows registry store, opened on first use
    void syncRegistry();

    QString filePath() const;
    const QVariantMap& values() const;            // the file's values, read on first use
    void load();                                  // throws PreferencesError when the file cannot be read
    std::optional<QVariantMap> readFile() const;  // empty map when absent, nullopt when unreadable
    QVariantMap latestValues() const;             // the file as it is now, else values()
    void save(const QVariantMap& values);

    QString directory_;
    mutable QString path_;
    std::unique_ptr<QSettings> registry_;
    std::optional<QVariantMap> values_;
};
