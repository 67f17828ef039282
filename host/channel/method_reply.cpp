/*
 * Renders a reply as readable text, using the fields its kind fills.
 */
#include "host/channel/method_reply.h"

namespace norvi::channel {

std::string MethodReply::ToDebugString() const {
    switch (kind) {
        case Kind::kSuccess: return "success " + value.ToDebugString();
        case Kind::kError:
            // Null details add nothing, not even a trailing space.
            return "error " + code + ": " + message +
                   (details.IsNull() ? std::string() : " " + details.ToDebugString());
        case Kind::kNotImplemented: break;
    }
    return "not implemented";
}

}  // namespace norvi::channel
