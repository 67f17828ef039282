/*
 * Supplies the POSIX steps of the preferences store: the backing is a file whatever the directory,
 * re-reads go through a hard link, and access is narrowed to the owner.
 */
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

#include "app/services/preferences_store.h"

namespace {
constexpr QFileDevice::Permissions kGroupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                   QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                   QFileDevice::WriteOther | QFileDevice::ExeOther;
}  // namespace

bool PreferencesStore::inRegistry() const {
    return false;
}

bool PreferencesStore::linkForFreshRead(const QString& path, const QString& fresh) {
    // Fails when `fresh` already exists; removing the link later leaves `path` intact.
    return ::link(QFile::encodeName(path).constData(), QFile::encodeName(fresh).constData()) == 0;
}

void PreferencesStore::keepOwnerOnly(const QString& path) {
    // Mode 0644 becomes 0600, while 0600 is left untouched.
    if (QFileInfo::exists(path) && (QFile::permissions(path) & kGroupOrOther) != 0) {
        QFile::setPermissions(path, QFile::permissions(path) & ~kGroupOrOther);
    }
}
