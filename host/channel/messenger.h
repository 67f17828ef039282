#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/channel/method_call.h"
#include "host/channel/method_reply.h"
#include "host/channel/method_result.h"

namespace norvi::channel {

// Routes method calls to the handler registered for a channel name and replies back to the
// caller. Every call and every reply is delivered on the main thread through the injected
// `PostTask`, never synchronously inside InvokeMethod, so a caller always sees its reply later.
//
// How a caller uses it (the app side wraps this callback in a coroutine task):
//
//   messenger.InvokeMethod("com.norvi.assistant/vpn_process",
//                          MethodCall("start_vpn", EncodableMap{{"config_path", path}}),
//                          [](MethodReply reply) {
//                              if (reply.IsSuccess()) { /* reply.value */ }
//                              else if (reply.IsError()) { /* reply.code, reply.message */ }
//                              else { /* not implemented, or no handler on the channel */ }
//                          });
//
// The callback runs exactly once, on the main thread. A call to a channel without a handler
// is answered as not implemented; a handler that drops its MethodResult unanswered gives
// the error MethodResult::kNoReplyCode; a handler that throws gives kHandlerFailedCode.
class Messenger {
public:
    static constexpr const char* kHandlerFailedCode = "HANDLER_FAILED";

    // Runs `task` later on the main thread; callable from any thread.
    using PostTask = std::function<void(std::function<void()>)>;
    using MethodCallHandler =
        std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;
    using ReplyCallback = std::function<void(MethodReply reply)>;

    explicit Messenger(PostTask post_to_main_thread);
    // Calls still queued are answered as not implemented (their handlers are gone).
    ~Messenger();

    Messenger(const Messenger&) = delete;
    Messenger& operator=(const Messenger&) = delete;

    // Installs the handler of `channel`, replacing any earlier one; an empty handler removes it.
    // Returns an id for RemoveMethodCallHandler (0 when nothing was installed).
    std::uint64_t SetMethodCallHandler(const std::string& channel, MethodCallHandler handler);

    // Removes `channel`'s handler only if it is still the one installed under `id`.
    void RemoveMethodCallHandler(const std::string& channel, std::uint64_t id);

    // Sends `call` to `channel`'s handler; `on_reply` receives the one reply. Any thread.
    void InvokeMethod(const std::string& channel, MethodCall call, ReplyCallback on_reply);

    // Posts `task` to the main thread (what the messenger itself uses for delivery).
    void Post(std::function<void()> task) const;

private:
    struct Registry {
        std::mutex mutex;
        std::map<std::string, std::pair<std::uint64_t, std::shared_ptr<MethodCallHandler>>>
            handlers;
        std::uint64_t next_id = 1;
    };

    PostTask post_;
    std::shared_ptr<Registry> registry_;
};

}  // namespace norvi::channel
