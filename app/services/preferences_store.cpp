#include "app/services/preferences_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/services/app_services.h"
#include "host/platform/atomic_file.h"

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::filesystem::path nativePath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

// A name next to `path` that no QSettings of this process has seen: QSettings keeps what it has
// read per file name, and would hand out that copy instead of reading the file again. The name
// has the prefix of WriteFileAtomically's temporary files, so that one left by a kill is cleared
// with them.
QString scratchName(const QString& path) {
    return QString::fromStdU16String(norvi::platform::TemporaryFilePrefix(nativePath(path)).u16string()) +
           QString::number(QRandomGenerator::global()->generate64(), 36);
}

// The values of an INI file in QSettings' format, read under a name of its own.
bool readIni(const QString& file, QVariantMap& values) {
    QSettings settings(file, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) return false;
    values.clear();
    for (const QString& key : settings.allKeys()) values.insert(key, settings.value(key));
    return settings.status() == QSettings::NoError;
}

bool sameStored(const QVariant& read, const QVariant& written) {
    return read.typeId() == written.typeId() ? read == written : read.toString() == written.toString();
}

// QSettings' INI text for `values`. QSettings writes it into a scratch file; the text is read
// back and accepted only when it reads as `values` again, since QSettings does not notice when
// the disk takes only part of it.
bool iniText(const QString& path, const QVariantMap& values, QByteArray& text, QString& error) {
    const QString scratch = scratchName(path);
    const QString check = scratchName(path);
    const auto cleanUp = [&] {
        QFile::remove(scratch);
        QFile::remove(check);
    };
    {
        // Created owner-only first: QSettings keeps the mode of the file it replaces.
        QFile file(scratch);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly)) {
            error = file.errorString();
            return false;
        }
    }
    {
        QSettings settings(scratch, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it) settings.setValue(it.key(), it.value());
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            cleanUp();
            error = QStringLiteral("no room or no access");
            return false;
        }
    }
    QVariantMap read;
    QFile file(check);
    const bool complete = QFile::rename(scratch, check) && file.open(QIODevice::ReadOnly) &&
                          readIni(check, read) && read.size() == values.size();
    bool same = complete;
    for (auto it = values.cbegin(); same && it != values.cend(); ++it) {
        same = read.contains(it.key()) && sameStored(read.value(it.key()), it.value());
    }
    if (same) text = file.readAll();
    file.close();
    cleanUp();
    if (!same || (!text.isEmpty() && !text.endsWith('\n'))) {
        error = QStringLiteral("the file was not written whole (no room left?)");
        return false;
    }
    return true;
}

}  // namespace

PreferencesStore::PreferencesStore(QString directory) : directory_(std::move(directory)) {}

PreferencesStore::~PreferencesStore() = default;

QSettings& PreferencesStore::registry() const {
    if (!registry_) {
        const_cast<PreferencesStore*>(this)->registry_ = std::make_unique<QSettings>(
            QSettings::NativeFormat, QSettings::UserScope, "Norvi", "NorviAssistant");
    }
    return *registry_;
}

QString PreferencesStore::filePath() const {
    if (path_.isEmpty()) {
        // The per-user file is where QSettings keeps it for this organisation and application.
        path_ =
            !directory_.isEmpty()
                ? directory_ + "/Norvi/NorviAssistant.ini"
                : QSettings(QSettings::IniFormat, QSettings::UserScope, "Norvi", "NorviAssistant").fileName();
    }
    return path_;
}

const QVariantMap& PreferencesStore::values() const {
    if (!values_) const_cast<PreferencesStore*>(this)->load();
    return *values_;
}

std::optional<QVariantMap> PreferencesStore::readFile() const {
    const QString path = filePath();
    const QFileInfo info(path);
    QVariantMap values;
    if (!info.exists() && !info.isSymLink()) return values;
    bool read = false;
    // Read under a fresh name where one can be made, so that QSettings reads the file itself
    // and not its copy of an earlier read.
    const QString fresh = scratchName(path);
    if (linkForFreshRead(path, fresh)) {
        read = info.isFile() && readIni(fresh, values);
        QFile::remove(fresh);
    } else {
        read = info.isFile() && readIni(path, values);
    }
    QFile probe(path);
    if (!read || !probe.open(QIODevice::ReadOnly)) return std::nullopt;
    return values;
}

void PreferencesStore::load() {
    const QString path = filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The file is owner-only: it holds the tunnel credential and the servers' keys.
    keepOwnerOnly(path);
    auto values = readFile();
    if (!values)
        throw PreferencesError(QStringLiteral("cannot open preferences at %1").arg(path).toStdString());
    values_ = std::move(*values);
}

QVariantMap PreferencesStore::latestValues() const {
    // Another process (norvictl beside the window) may have saved since: its keys stay, as
    // they did with QSettings, which merges what it writes into the file as it finds it.
    auto onDisk = readFile();
    return onDisk ? *onDisk : values();
}

void PreferencesStore::save(const QVariantMap& values) {
    const QString path = filePath();
    QString error;
    QByteArray text;
    if (QDir().mkpath(QFileInfo(path).absolutePath()) && iniText(path, values, text, error)) {
        std::string failure;
        if (norvi::platform::WriteFileAtomically(
                nativePath(path), std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                failure)) {
            values_ = values;
            return;
        }
        error = QString::fromStdString(failure);
    } else if (error.isEmpty()) {
        error = QStringLiteral("cannot create the folder");
    }
    throw PreferencesError(
        QStringLiteral("cannot write preferences to %1: %2").arg(path, error).toStdString());
}

QCoro::Task<PreferencesStore*> PreferencesStore::open() {
    PreferencesStore& store = *this;
    if (store.inRegistry()) {
        store.registry().contains(QStringLiteral("api_url"));
        if (store.registry().status() != QSettings::NoError) {
            const QString path = store.registry().fileName();
            store.registry_.reset();  // QSettings keeps its first error for good
            throw PreferencesError(QStringLiteral("cannot open preferences at %1").arg(path).toStdString());
        }
    } else if (!store.values_) {
        // A file that cannot be read (no access, not a file) is not opened: its callers keep
        // their defaults, and the next open tries again.
        store.load();
    }
    co_return &store;
}

QString PreferencesStore::location() const {
    return inRegistry() ? registry().fileName() : filePath();
}

QVariant PreferencesStore::value(const QString& key) const {
    return inRegistry() ? registry().value(key) : values().value(key);
}

bool PreferencesStore::contains(const QString& key) const {
    return inRegistry() ? registry().contains(key) : values().contains(key);
}

void PreferencesStore::setValue(const QString& key, const QVariant& value) {
    if (inRegistry()) {
        registry().setValue(key, value);
        syncRegistry();
        return;
    }
    QVariantMap changed = latestValues();
    if (changed.contains(key) && changed.value(key) == value) {
        // Already stored (the identity written at every start): no rewrite and no flush.
        values_ = std::move(changed);
        return;
    }
    changed.insert(key, value);
    save(changed);
}

void PreferencesStore::remove(const QString& key) {
    if (inRegistry()) {
        registry().remove(key);
        syncRegistry();
        return;
    }
    QVariantMap changed = latestValues();
    if (!changed.contains(key)) {
        values_ = std::move(changed);
        return;
    }
    changed.remove(key);
    save(changed);
}

void PreferencesStore::syncRegistry() {
    registry().sync();
    if (registry_->status() != QSettings::NoError) {
        const std::string message = QStringLiteral("cannot write preferences to %1: access denied")
                                        .arg(registry_->fileName())
                                        .toStdString();
        // QSettings keeps its first error for good; start over so that a later write can succeed.
        registry_.reset();
        throw PreferencesError(message);
    }
}
