/*
 * Derives the machine identifier by joining the queried facts into one text and hashing it. The
 * same facts give the same digest, while a change of memory, computer name or OS build gives
 * another.
 */
#include "app/services/device_service.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QStringList>
#include <QSysInfo>

DeviceService::DeviceService(FactsQuery query) : query_(std::move(query)) {}

QString DeviceService::factsText(const norvi::platform::MachineFacts& facts) {
    // The order is part of the identifier, so moving an entry changes every digest. With 16384
    // MiB, 8 processors, name "PC", no user name and OS 10.0.19045 the text is
    // "16384_8_PC_10_0_19045".
    const QStringList parts{
        QString::number(facts.memoryMiB),
        QString::number(facts.processorCount),
        QString::fromStdString(facts.computerName),
        QString::fromStdString(facts.userName),
        QString::number(facts.osMajor),
        QString::number(facts.osMinor),
        QString::number(facts.osBuild),
    };
    QStringList kept;
    for (const QString& part : parts) {
        if (!part.isEmpty()) kept << part;
    }
    return kept.isEmpty() ? QStringLiteral("windows_fallback") : kept.join(QLatin1Char('_'));
}

QString DeviceService::_generateHashId(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString DeviceService::_generateWindowsDeviceId() {
    // An empty query_ counts as facts that cannot be read, because calling an empty std::function
    // would throw.
    const auto facts = query_ ? query_() : std::nullopt;
    if (!facts) {
        return _generateHashId(QStringLiteral("fallback_") +
                               QString::number(QDateTime::currentMSecsSinceEpoch()));
    }
    return _generateHashId(factsText(*facts));
}

QCoro::Task<QString> DeviceService::getDeviceId() {
    co_return _generateWindowsDeviceId();
}

QCoro::Task<QString> DeviceService::getSystemVersion() {
    co_return QSysInfo::prettyProductName();
}
