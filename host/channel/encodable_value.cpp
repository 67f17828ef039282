/*
 * Renders an EncodableValue as readable text. ToDebugString opens one stream, and Append writes
 * into it, calling itself for the items of lists and maps.
 */
#include "host/channel/encodable_value.h"

#include <sstream>

namespace norvi::channel {

namespace {

void AppendQuoted(std::ostringstream& out, const std::string& text) {
    out << '"';
    for (char c : text) {
        // Only quotes and backslashes are escaped: a"b comes out as "a\"b".
        if (c == '"' || c == '\\') out << '\\';
        out << c;
    }
    out << '"';
}

void Append(std::ostringstream& out, const EncodableValue& value) {
    if (value.IsNull()) {
        out << "null";
    } else if (value.IsBool()) {
        out << (value.AsBool() ? "true" : "false");
    } else if (value.IsInt()) {
        out << value.AsInt();
    } else if (value.IsDouble()) {
        // The stream's default precision of six digits applies: 0.1234567 prints as 0.123457, and
        // 2.0 prints as 2, just like an integer.
        out << value.AsDouble();
    } else if (value.IsString()) {
        AppendQuoted(out, value.AsString());
    } else if (value.IsList()) {
        out << '[';
        bool first = true;
        for (const auto& item : value.AsList()) {
            if (!first) out << ", ";
            first = false;
            Append(out, item);
        }
        out << ']';
    } else {
        // A map is the only kind left here. Its keys come out sorted, as std::map keeps them.
        out << '{';
        bool first = true;
        for (const auto& [key, item] : value.AsMap()) {
            if (!first) out << ", ";
            first = false;
            AppendQuoted(out, key);
            out << ": ";
            Append(out, item);
        }
        out << '}';
    }
}

}  // namespace

std::string EncodableValue::ToDebugString() const {
    std::ostringstream out;
    Append(out, *this);
    return out.str();
}

}  // namespace norvi::channel
