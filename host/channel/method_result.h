#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "host/channel/encodable_value.h"
#include "host/channel/method_reply.h"

namespace norvi::channel {

// The reply object a handler receives with each call. It answers the call exactly once:
// the first of Success/Error/NotImplemented is delivered, later ones are ignored (they return
// false), and an object destroyed without an answer delivers the error kNoReplyCode, so a
// caller is never left waiting. May be answered from any thread.
class MethodResult {
public:
    static constexpr const char* kNoReplyCode = "NO_REPLY";
    static constexpr const char* kNoReplyMessage = "The method handler ended without a reply";

    using Sink = std::function<void(MethodReply)>;

    // `sink` receives the one reply, on the thread that answers.
    explicit MethodResult(Sink sink) : sink_(std::move(sink)) {}
    ~MethodResult();

    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;

    bool Success(EncodableValue value = {});
    bool Error(const std::string& code, const std::string& message, EncodableValue details = {});
    bool NotImplemented();

    bool answered() const { return answered_.load(); }

private:
    bool Deliver(MethodReply reply);

    Sink sink_;
    std::atomic<bool> answered_{false};
};

}  // namespace norvi::channel
