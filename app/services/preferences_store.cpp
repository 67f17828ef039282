#include "app/services/preferences_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "app/services/app_services.h"

namespace {

#ifndef Q_OS_WIN
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kGroupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                   QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                   QFileDevice::WriteOther | QFileDevice::ExeOther;

// The store holds the tunnel credential and the servers' keys: owner-only, like config.json.
// QSettings replaces the file through a temporary one that takes over the old file's mode, so
// creating it private once keeps it private.
void makePrivate(const QString& path) {
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    if (!info.exists()) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly, kOwnerOnly)) file.close();
    } else if ((QFile::permissions(path) & kGroupOrOther) != 0) {
        QFile::setPermissions(path, QFile::permissions(path) & ~kGroupOrOther);
    }
}
#endif

}  // namespace

PreferencesStore::PreferencesStore(QString directory) : directory_(std::move(directory)) {}

QSettings& PreferencesStore::settings() const {
    if (!settings_) const_cast<PreferencesStore*>(this)->reopen();
    return *settings_;
}

PreferencesStore::~PreferencesStore() = default;

void PreferencesStore::reopen() {
    if (settings_) settings_->sync();
    settings_.reset();
    if (!directory_.isEmpty()) {
        settings_ =
            std::make_unique<QSettings>(directory_ + "/Norvi/NorviAssistant.ini", QSettings::IniFormat);
    } else {
#ifdef Q_OS_WIN
        settings_ = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Norvi",
                                                "NorviAssistant");
#else
        settings_ = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Norvi",
                                                "NorviAssistant");
#endif
    }
#ifndef Q_OS_WIN
    makePrivate(settings_->fileName());
#endif
}

QCoro::Task<PreferencesStore*> PreferencesStore::open() {
    PreferencesStore& store = AppServices::current().preferences();
    // The backing file is created (owner-only) when the store opens. One that cannot be read
    // (no access, not a file) is not opened: its callers keep their defaults, and the next open
    // tries again (QSettings keeps its first error for good).
    store.settings().contains(QStringLiteral("api_url"));
    if (store.settings().status() != QSettings::NoError) {
        const QString path = store.settings().fileName();
        store.settings_.reset();
        throw PreferencesError(QStringLiteral("cannot open preferences at %1").arg(path).toStdString());
    }
    co_return &store;
}

QString PreferencesStore::location() const {
    return settings().fileName();
}

QVariant PreferencesStore::value(const QString& key) const {
    return settings().value(key);
}

bool PreferencesStore::contains(const QString& key) const {
    return settings().contains(key);
}

void PreferencesStore::setValue(const QString& key, const QVariant& value) {
    settings().setValue(key, value);
    sync();
}

void PreferencesStore::remove(const QString& key) {
    settings().remove(key);
    sync();
}

void PreferencesStore::sync() {
    settings().sync();
    if (settings_->status() != QSettings::NoError) {
        const std::string message =
            QStringLiteral("cannot write preferences to %1: %2")
                .arg(settings_->fileName(), settings_->status() == QSettings::AccessError
                                                ? QStringLiteral("access denied")
                                                : QStringLiteral("format error"))
                .toStdString();
        // QSettings keeps its first error for good; start over so that a later write can succeed.
        settings_.reset();
        throw PreferencesError(message);
    }
}
