#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace norvi::channel {

class EncodableValue;

// A list of values and a map with text keys: the only containers that cross a channel.
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<std::string, EncodableValue>;

// The value that travels over a channel: null, bool, integer, real, text (UTF-8), list or map.
// A plain value type: copies are deep, nothing is shared between caller and handler.
class EncodableValue : public std::variant<std::monostate, bool, std::int64_t, double, std::string,
                                           EncodableList, EncodableMap> {
public:
    using Variant =
        std::variant<std::monostate, bool, std::int64_t, double, std::string, EncodableList, EncodableMap>;
    using Variant::Variant;
    using Variant::operator=;

    EncodableValue() = default;
    // Without these, a literal would pick bool (const char*) or be ambiguous (int).
    EncodableValue(const char* text) : Variant(std::string(text)) {}
    EncodableValue(int number) : Variant(static_cast<std::int64_t>(number)) {}

    bool IsNull() const { return std::holds_alternative<std::monostate>(*this); }
    bool IsBool() const { return std::holds_alternative<bool>(*this); }
    bool IsInt() const { return std::holds_alternative<std::int64_t>(*this); }
    bool IsDouble() const { return std::holds_alternative<double>(*this); }
    bool IsString() const { return std::holds_alternative<std::string>(*this); }
    bool IsList() const { return std::holds_alternative<EncodableList>(*this); }
    bool IsMap() const { return std::holds_alternative<EncodableMap>(*this); }

    // Typed access; the caller checks the kind first (a wrong kind throws std::bad_variant_access).
    bool AsBool() const { return std::get<bool>(*this); }
    std::int64_t AsInt() const { return std::get<std::int64_t>(*this); }
    double AsDouble() const { return std::get<double>(*this); }
    const std::string& AsString() const { return std::get<std::string>(*this); }
    const EncodableList& AsList() const { return std::get<EncodableList>(*this); }
    const EncodableMap& AsMap() const { return std::get<EncodableMap>(*this); }

    // A short readable form for logs and test messages, e.g. {"config_path": "/x", "n": 5}.
    std::string ToDebugString() const;
};

}  // namespace norvi::channel
