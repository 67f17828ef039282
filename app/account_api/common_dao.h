#pragma once

#include <QString>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/account_api/common_response.h"

// An HTTP answer as the account client hands it on: the status code and the body, decoded as
// JSON when it was served as JSON, otherwise the body's text as a JSON string.
struct HttpJsonResponse {
    int statusCode = 0;
    nlohmann::ordered_json body;
};

// The client description sent with every account-API request, as stored by AppInfoService.
struct CommonClientIdentity {
    QString imei;
    QString channel;
    QString platform;
    QString systemVersion;
};

// Builds the common request header and checks the common response form of the account API.
class CommonDao {
public:
    // The common header, members in wire order; `timestampMs` becomes the integer "timestamp".
    static nlohmann::ordered_json buildCommonInfo(const CommonClientIdentity& identity,
                                                  const QString& productVersion, qint64 timestampMs);

    // Refusals raise AppException("请求失败-" + message); a body that is not an object, or a
    // message that is not text, raises std::invalid_argument.
    static QCoro::Task<CommonResponse> parseResponse(HttpJsonResponse response);

    // "1.2.4+1" -> {"1.2.4", "1"}; "1.2.4" -> {"1.2.4", ""}; "1+2+3" -> {"1", "2"}.
    struct VersionParts {
        QString appVersion;
        QString appBuild;
    };
    static VersionParts splitProductVersion(const QString& productVersion);
    // The product version this program was built with, read once.
    static QString productVersion();
};
