/*
 * Turns stored variants into texts and booleans in one order: a null store or invalid value gives
 * the fallback, a fitting type is converted, and the policy settles whatever remains.
 */
#include "app/services/preference_reader.h"

#include <QVariant>
#include <string>

#include "app/services/preferences_store.h"

QString PreferenceReader::text(const char* key, const QString& fallback) const {
    if (store_ == nullptr) return fallback;
    const QVariant value = store_->value(key);
    if (!value.isValid()) return fallback;
    // The exact type is tested because QVariant would silently turn a number into text.
    if (value.typeId() == QMetaType::QString) return value.toString();
    if (policy_ == WrongTypePolicy::kDefault) return fallback;
    throw PreferencesTypeError(std::string("preference \"") + key + "\" is not a text");
}

bool PreferenceReader::flag(const char* key, bool fallback) const {
    if (store_ == nullptr) return fallback;
    const QVariant value = store_->value(key);
    if (!value.isValid()) return fallback;
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString flag = value.toString();
        // The match is exact: "True" or "1" falls through to the policy.
        if (flag == QLatin1String("true")) return true;
        if (flag == QLatin1String("false")) return false;
    }
    if (policy_ == WrongTypePolicy::kDefault) return fallback;
    throw PreferencesTypeError(std::string("preference \"") + key + "\" is not a boolean");
}
