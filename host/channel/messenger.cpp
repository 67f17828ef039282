/*
 * Carries method calls to the handler of a channel and brings one reply back. InvokeMethod packs
 * the call into a Delivery and posts it to the handler's thread, where Deliver looks the handler
 * up again and runs it. Answers pass through a sink that posts the first one to the main thread.
 * The registry of handlers is shared under a mutex.
 */
#include "host/channel/messenger.h"

#include <atomic>
#include <exception>
#include <stdexcept>
#include <utility>

namespace norvi::channel {

Messenger::Messenger(PostTask post_to_main_thread) : Messenger(post_to_main_thread, post_to_main_thread) {}

Messenger::Messenger(PostTask post_to_main_thread, PostTask post_to_host_thread)
    : post_(std::move(post_to_main_thread)),
      post_call_(std::move(post_to_host_thread)),
      registry_(std::make_shared<Registry>()) {
    if (!post_) throw std::invalid_argument("Messenger needs a way to post to the main thread");
    if (!post_call_) throw std::invalid_argument("Messenger needs a way to post to the host thread");
}

Messenger::~Messenger() {
    // Queued deliveries share the registry, so it outlives the messenger; emptied here, it makes
    // them answer "not implemented".
    std::lock_guard lock(registry_->mutex);
    registry_->handlers.clear();
}

std::uint64_t Messenger::SetMethodCallHandler(const std::string& channel, MethodCallHandler handler,
                                              HandlerThread thread) {
    std::lock_guard lock(registry_->mutex);
    if (!handler) {
        registry_->handlers.erase(channel);
        return 0;
    }
    // Ids start at 1, which leaves 0 free to mean that nothing was installed.
    const std::uint64_t id = registry_->next_id++;
    registry_->handlers[channel] = {id, std::make_shared<MethodCallHandler>(std::move(handler)), thread};
    return id;
}

void Messenger::RemoveMethodCallHandler(const std::string& channel, std::uint64_t id) {
    std::lock_guard lock(registry_->mutex);
    auto it = registry_->handlers.find(channel);
    // An owner holding an old id cannot remove the handler that has replaced its own.
    if (it != registry_->handlers.end() && it->second.id == id) registry_->handlers.erase(it);
}

void Messenger::Post(std::function<void()> task) const {
    post_(std::move(task));
}

// One call on its way to its handler.
struct Messenger::Delivery {
    // Holds all that Deliver needs, so a queued call never touches the Messenger, which may be
    // gone by then.
    std::shared_ptr<Registry> registry;
    PostTask post_main;
    PostTask post_host;
    std::string channel;
    MethodCall call;
    std::function<void(MethodReply)> sink;
};

void Messenger::Deliver(std::shared_ptr<Delivery> delivery, HandlerThread posted_on) {
    Entry entry;
    {
        std::lock_guard lock(delivery->registry->mutex);
        auto it = delivery->registry->handlers.find(delivery->channel);
        // The entry is copied so that the handler runs without the lock and may itself register
        // handlers or invoke methods. The shared pointer keeps it alive if it is replaced
        // meanwhile.
        if (it != delivery->registry->handlers.end()) entry = it->second;
    }
    if (!entry.handler) {
        delivery->sink(MethodReply::NotImplemented());
        return;
    }
    if (entry.thread != posted_on) {
        // The handler was replaced by one of the other thread while the call was queued.
        const PostTask& post =
            entry.thread == HandlerThread::kHost ? delivery->post_host : delivery->post_main;
        post([delivery, thread = entry.thread] { Deliver(delivery, thread); });
        return;
    }
    const auto& sink = delivery->sink;
    try {
        (*entry.handler)(delivery->call, std::make_unique<MethodResult>(sink));
    } catch (const std::exception& e) {
        // If the handler had already answered before it threw, the sink drops this error.
        sink(MethodReply::Error(kHandlerFailedCode, e.what()));
    } catch (...) {
        sink(MethodReply::Error(kHandlerFailedCode, "Unknown error in method handler"));
    }
}

void Messenger::InvokeMethod(const std::string& channel, MethodCall call, ReplyCallback on_reply) {
    // One flag per call: whatever answers first (the handler's result, or the exception path
    // below) is the reply; the reply goes back through the main thread, whichever thread answered.
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    auto sink = [post = post_, delivered, on_reply = std::move(on_reply)](MethodReply reply) {
        // exchange returns the earlier value: the first answer sees false and is posted, later
        // ones see true and are dropped.
        if (delivered->exchange(true) || !on_reply) return;
        post([on_reply, reply = std::move(reply)]() mutable { on_reply(std::move(reply)); });
    };
    // A channel without a handler still goes through the main thread's queue, so even "not
    // implemented" arrives later and not inside this call.
    HandlerThread thread = HandlerThread::kMain;
    {
        std::lock_guard lock(registry_->mutex);
        auto it = registry_->handlers.find(channel);
        if (it != registry_->handlers.end()) thread = it->second.thread;
    }
    auto delivery = std::make_shared<Delivery>(
        Delivery{registry_, post_, post_call_, channel, std::move(call), std::move(sink)});
    const PostTask& post = thread == HandlerThread::kHost ? post_call_ : post_;
    post([delivery, thread] { Deliver(delivery, thread); });
}

}  // namespace norvi::channel
