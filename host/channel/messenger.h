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
// caller. A call is delivered on the thread its handler was installed for (the host thread for
// the host's handlers, the main thread for the app's) and every reply on the main thread, each
// through its injected `PostTask`, never synchronously inside InvokeMethod, so a caller always
// sees its reply later and a host handler that blocks holds only the host thread. Built with one
// `PostTask`, both threads are the main thread.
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
// The callback runs exactly once, on the main thread, whichever thread the handler answered
// from. A call to a channel without a handler
// is answered as not implemented; a handler that drops its MethodResult unanswered gives
// the error MethodResult::kNoReplyCode; a handler that throws gives kHandlerFailedCode.
class Messenger {
public:
    static constexpr const char* kHandlerFailedCode = "HANDLER_FAILED";

    // Runs `task` later on its thread (the main or the host thread); callable from any thread.
    using PostTask = std::function<void(std::function<void()>)>;
    using MethodCallHandler =
        std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;
    using ReplyCallback = std::function<void(MethodReply reply)>;
    // Where a handler's calls are delivered.
    enum class HandlerThread { kMain, kHost };

    explicit Messenger(PostTask post_to_main_thread);
    // Calls go through `post_to_host_thread`, replies through `post_to_main_thread`.
    Messenger(PostTask post_to_main_thread, PostTask post_to_host_thread);
    // Calls still queued are answered as not implemented (their handlers are gone).
    ~Messenger();

    Messenger(const Messenger&) = delete;
    Messenger& operator=(const Messenger&) = delete;

    // Installs the handler of `channel`, replacing any earlier one; an empty handler removes it.
    // Its calls are delivered on `thread`. Returns an id for RemoveMethodCallHandler (0 when
    // nothing was installed).
    std::uint64_t SetMethodCallHandler(const std::string& channel, MethodCallHandler handler,
                                       HandlerThread thread = HandlerThread::kMain);

    // Removes `channel`'s handler only if it is still the one installed under `id`.
    void RemoveMethodCallHandler(const std::string& channel, std::uint64_t id);

    // Sends `call` to `channel`'s handler; `on_reply` receives the one reply. Any thread.
    void InvokeMethod(const std::string& channel, MethodCall call, ReplyCallback on_reply);

    // Posts `task` to the main thread (what the messenger itself uses for delivery).
    void Post(std::function<void()> task) const;

private:
    struct Entry {
        std::uint64_t id = 0;
        std::shared_ptr<MethodCallHandler> handler;
        HandlerThread thread = HandlerThread::kMain;
    };
    struct Registry {
        std::mutex mutex;
        std::map<std::string, Entry> handlers;
        std::uint64_t next_id = 1;
    };

    struct Delivery;
    static void Deliver(std::shared_ptr<Delivery> delivery, HandlerThread posted_on);

    PostTask post_;
    PostTask post_call_;
    std::shared_ptr<Registry> registry_;
};

}  // namespace norvi::channel
