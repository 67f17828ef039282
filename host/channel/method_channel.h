#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/channel/messenger.h"

namespace norvi::channel {

// A named channel on a messenger: the host side installs one handler for all its methods, the
// app side invokes methods on it. The messenger must outlive the channel; destroying the
// channel removes the handler it installed (not one a newer channel of that name installed).
class MethodChannel {
public:
    MethodChannel(Messenger& messenger, std::string name) : messenger_(&messenger), name_(std::move(name)) {}
    ~MethodChannel() {
        if (handler_id_ != 0) messenger_->RemoveMethodCallHandler(name_, handler_id_);
    }

    MethodChannel(const MethodChannel&) = delete;
    MethodChannel& operator=(const MethodChannel&) = delete;

    const std::string& name() const { return name_; }

    // Calls arrive on `thread` (see Messenger); an empty handler removes it.
    void SetMethodCallHandler(Messenger::MethodCallHandler handler,
                              Messenger::HandlerThread thread = Messenger::HandlerThread::kMain) {
        handler_id_ = messenger_->SetMethodCallHandler(name_, std::move(handler), thread);
    }

    // `on_reply` runs once, on the main thread, with the reply (see Messenger).
    void InvokeMethod(const std::string& method, std::optional<EncodableValue> arguments,
                      Messenger::ReplyCallback on_reply) {
        messenger_->InvokeMethod(name_, MethodCall(method, std::move(arguments)), std::move(on_reply));
    }

private:
    Messenger* messenger_;
    std::string name_;
    std::uint64_t handler_id_ = 0;  // what this channel installed, so it removes only its own
};

}  // namespace norvi::channel
