// An account-API answer as it arrives: status code, content type and body, through the body
// decode (bounded JSON parse) and the common response check.
//   byte 0: status code (index into kStatuses), byte 1: content type (index into kContentTypes),
//   the rest: the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/account_api/api_client.h"
#include "app/account_api/common_dao.h"
#include "app/utils/errors.h"

namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr int kStatuses[] = {200, 200, 200, 201, 204, 299, 0};
const char* const kContentTypes[] = {"application/json",
                                     "application/json; charset=utf-8",
                                     "application/problem+json",
                                     " Application/JSON ;",
                                     "text/plain",
                                     "text/html; charset=utf-8",
                                     ""};

struct Outcome {
    bool done = false;
    std::optional<CommonResponse> response;
    std::exception_ptr error;
};

// parseResponse waits for nothing, so the task has run to its end when this returns.
QCoro::Task<void> check(HttpJsonResponse response, Outcome& outcome) {
    try {
        outcome.response = co_await CommonDao::parseResponse(std::move(response));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    outcome.done = true;
}

int depthOf(const OrderedJson& value) {
    int deepest = 0;
    if (value.is_structured()) {
        for (const auto& member : value) deepest = std::max(deepest, depthOf(member));
        return deepest + 1;
    }
    return 0;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int status = kStatuses[data[0] % std::size(kStatuses)];
    const QString contentType = QString::fromLatin1(kContentTypes[data[1] % std::size(kContentTypes)]);
    const QByteArray body(reinterpret_cast<const char*>(data) + 2, static_cast<qsizetype>(size - 2));

    HttpJsonResponse decoded;
    try {
        decoded = ApiClient::decodeBody(status, contentType, body);
    } catch (const std::runtime_error& error) {
        // The refusal names the place, never the text.
        if (!startsWith(error.what(), "HTTP响应体不是有效的JSON（")) __builtin_trap();
        return 0;
    }
    if (decoded.statusCode != status || depthOf(decoded.body) > ApiClient::kMaxJsonDepth) __builtin_trap();

    Outcome outcome;
    check(decoded, outcome);
    if (!outcome.done) __builtin_trap();
    if (outcome.error) {
        try {
            std::rethrow_exception(outcome.error);
        } catch (const AppException& error) {
            // A refusal: any status but 200, or success false.
            if (!error.message().startsWith(QStringLiteral("请求失败-"))) __builtin_trap();
        } catch (const std::invalid_argument&) {
            // Not an object, or a message that is not text.
        }
        return 0;
    }
    const CommonResponse& response = *outcome.response;
    if (status != 200 || !response.success || response.message != QStringLiteral("请求成功"))
        __builtin_trap();
    (void)response.toString();
    if (response.data) {
        (void)ApiClient::withoutPreSharedKeys(*response.data).dump();
        // The answer inside goes through the same bounded parse.
        if (response.data->is_string()) {
            try {
                (void)ApiClient::parseJson(response.data->get<std::string>(),
                                           QStringLiteral("解密后的响应数据"));
            } catch (const std::runtime_error&) {
            }
        }
    }
    return 0;
}
