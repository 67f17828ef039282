#pragma once

#include <QString>
#include <optional>

#include <nlohmann/json.hpp>

// The checked outer answer of the account API. A returned value always has success true and
// the message "请求成功"; refusals are raised instead.
struct CommonResponse {
    bool success = true;
    QString message;
    std::optional<nlohmann::ordered_json> data;  // absent when the body had no "data"

    // "CommonResponse(success: true, message: 请求成功, data: ...)"
    QString toString() const;
};
