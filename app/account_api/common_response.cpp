/*
 * Renders an answer as text: string data appears without JSON quotes, other values as JSON, and
 * absent data as null.
 */
#include "app/account_api/common_response.h"

QString CommonResponse::toString() const {
    QString dataText = QStringLiteral("null");
    if (data) {
        dataText = data->is_string() ? QString::fromStdString(data->get<std::string>())
                                     : QString::fromStdString(data->dump());
    }
    return QStringLiteral("CommonResponse(success: %1, message: %2, data: %3)")
        .arg(success ? QStringLiteral("true") : QStringLiteral("false"), message, dataText);
}
