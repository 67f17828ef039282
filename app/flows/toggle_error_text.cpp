/*
 * Strips one leading "Exception: ", matched case-sensitively; a second one behind it stays.
 */
#include "app/flows/toggle_error_text.h"

QString ToggleErrorText::forDisplay(const QString& errorText) {
    static const QString kPrefix = QStringLiteral("Exception: ");
    return errorText.startsWith(kPrefix) ? errorText.mid(kPrefix.size()) : errorText;
}
