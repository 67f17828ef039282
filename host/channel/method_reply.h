#pragma once

#include <string>
#include <utility>

#include "host/channel/encodable_value.h"

namespace norvi::channel {

// What a caller receives for one call: exactly one of success(value), error(code, message,
// details) or not-implemented (also given when no handler is registered on the channel).
struct MethodReply {
    enum class Kind { kSuccess, kError, kNotImplemented };

    Kind kind = Kind::kNotImplemented;
    EncodableValue value;    // kSuccess only
    std::string code;        // kError only, e.g. "CONFIG_NOT_FOUND"
    std::string message;     // kError only
    EncodableValue details;  // kError only

    static MethodReply Success(EncodableValue value = {}) {
        MethodReply r;
        r.kind = Kind::kSuccess;
        r.value = std::move(value);
        return r;
    }
    static MethodReply Error(std::string code, std::string message, EncodableValue details = {}) {
        MethodReply r;
        r.kind = Kind::kError;
        r.code = std::move(code);
        r.message = std::move(message);
        r.details = std::move(details);
        return r;
    }
    static MethodReply NotImplemented() { return MethodReply{}; }

    bool IsSuccess() const { return kind == Kind::kSuccess; }
    bool IsError() const { return kind == Kind::kError; }
    bool IsNotImplemented() const { return kind == Kind::kNotImplemented; }

    // Readable form for logs and test messages, e.g. "error CONFIG_NOT_FOUND: Configuration ...".
    std::string ToDebugString() const;
};

}  // namespace norvi::channel
