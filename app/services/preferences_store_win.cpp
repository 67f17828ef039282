#include "app/services/preferences_store.h"

bool PreferencesStore::inRegistry() const {
    return directory_.isEmpty();
}

// QSettings reads the file itself here; a hard link would need NTFS and gain nothing.
bool PreferencesStore::linkForFreshRead(const QString& /*path*/, const QString& /*fresh*/) {
    return false;
}

// The file inherits the access rights of the user's profile folder.
void PreferencesStore::keepOwnerOnly(const QString& /*path*/) {}
