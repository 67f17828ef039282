#pragma once

#include <QString>

class PreferencesStore;

// What a store does with a stored value of the wrong type under one of its keys. Each store's
// header says which one its contract asks for.
enum class WrongTypePolicy {
    kTypeError,  // the getter throws PreferencesTypeError: a fault of the store's contents
    kDefault,    // the getter gives the key's default, as for an absent key
};

// The typed reads every store does on the preferences store, so that absent keys, a store not
// yet opened and wrongly typed values are treated the same way everywhere. A cheap value that
// borrows the store; UI thread only, never blocks.
class PreferenceReader {
public:
    PreferenceReader(const PreferencesStore* store, WrongTypePolicy policy)
        : store_(store), policy_(policy) {}

    // `fallback` while the store is null or the key is absent.
    QString text(const char* key, const QString& fallback) const;
    // A boolean, or its text "true"/"false" (the INI file keeps no types).
    bool flag(const char* key, bool fallback) const;

private:
    const PreferencesStore* store_;
    WrongTypePolicy policy_;
};
