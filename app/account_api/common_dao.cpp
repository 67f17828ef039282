/*
 * Builds the common header for an account request and checks the outer form of an answer.
 * buildCommonInfo splits the product version on "+" into version and build. parseResponse refuses
 * or passes the body and hands "data" on untouched, still enciphered for ApiClient to open.
 */
#include "app/account_api/common_dao.h"

#include <QDateTime>
#include <stdexcept>

#include "app/utils/errors.h"
#include "norvi_settings.h"

using OrderedJson = nlohmann::ordered_json;

CommonDao::VersionParts CommonDao::splitProductVersion(const QString& productVersion) {
    const QStringList parts = productVersion.split(QLatin1Char('+'));
    // value() gives an empty string past the end of the list, so a missing "+" needs no case of
    // its own.
    return {parts.value(0), parts.value(1)};
}

QString CommonDao::productVersion() {
    static const QString version = QString::fromUtf8(norvi::settings::kProductVersion);
    return version;
}

OrderedJson CommonDao::buildCommonInfo(const CommonClientIdentity& identity, const QString& productVersion,
                                       qint64 timestampMs) {
    const VersionParts version = splitProductVersion(productVersion);
    OrderedJson header = OrderedJson::object();
    // ordered_json writes members in the order of these assignments, so moving a line changes the
    // text sent.
    header["appVersion"] = version.appVersion.toStdString();
    header["appBuild"] = version.appBuild.toStdString();
    header["imei"] = identity.imei.toStdString();
    header["channel"] = identity.channel.toStdString();
    header["platform"] = identity.platform.toStdString();
    header["systemVersion"] = identity.systemVersion.toStdString();
    header["timestamp"] = static_cast<std::int64_t>(timestampMs);
    return header;
}

QCoro::Task<CommonResponse> CommonDao::parseResponse(HttpJsonResponse response) {
    const OrderedJson& body = response.body;
    if (!body.is_object()) {
        throw std::invalid_argument(std::string("响应格式错误: 响应体不是JSON对象（实际类型: ") +
                                    body.type_name() + "）");
    }
    QString message;
    if (const auto it = body.find("message"); it != body.end() && !it->is_null()) {
        if (!it->is_string()) {
            throw std::invalid_argument(std::string("响应格式错误: message 不是文本（实际类型: ") +
                                        it->type_name() + "）");
        }
        message = QString::fromStdString(it->get<std::string>());
    }
    const QString refusal = QStringLiteral("请求失败-") + message;
    // Stricter than ApiClient's own 200-299 check: a 201 with a JSON object is refused here.
    if (response.statusCode != 200) {
        throw AppException(refusal);
    }
    // A missing or non-boolean "success" does not refuse the answer; an explicit false does.
    if (const auto it = body.find("success"); it != body.end() && it->is_boolean() && !it->get<bool>()) {
        throw AppException(refusal);
    }
    CommonResponse result;
    result.success = true;
    result.message = QStringLiteral("请求成功");
    if (const auto it = body.find("data"); it != body.end()) {
        result.data = *it;
    }
    co_return result;
}
