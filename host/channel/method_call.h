#pragma once

#include <optional>
#include <string>
#include <utility>

#include "host/channel/encodable_value.h"

namespace norvi::channel {

// One call on a channel: the method name and its argument. "No argument at all" (nullopt) and
// "a null argument" are different calls, and handlers may answer them differently.
class MethodCall {
public:
    explicit MethodCall(std::string method, std::optional<EncodableValue> arguments = std::nullopt)
        : method_(std::move(method)), arguments_(std::move(arguments)) {}

    const std::string& method_name() const { return method_; }
    // Null when the call carries no argument object.
    const EncodableValue* arguments() const { return arguments_ ? &*arguments_ : nullptr; }

private:
    std::string method_;
    std::optional<EncodableValue> arguments_;
};

}  // namespace norvi::channel
