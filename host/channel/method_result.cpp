#include "host/channel/method_result.h"

#include <utility>

namespace norvi::channel {

MethodResult::~MethodResult() {
    Deliver(MethodReply::Error(kNoReplyCode, kNoReplyMessage));
}

bool MethodResult::Success(EncodableValue value) {
    return Deliver(MethodReply::Success(std::move(value)));
}

bool MethodResult::Error(const std::string& code, const std::string& message, EncodableValue details) {
    return Deliver(MethodReply::Error(code, message, std::move(details)));
}

bool MethodResult::NotImplemented() {
    return Deliver(MethodReply::NotImplemented());
}

bool MethodResult::Deliver(MethodReply reply) {
    if (answered_.exchange(true)) return false;
    if (sink_) {
        // A sink that throws must not turn a reply into a crash of the handler's thread.
        try {
            sink_(std::move(reply));
        } catch (...) {
        }
    }
    return true;
}

}  // namespace norvi::channel
