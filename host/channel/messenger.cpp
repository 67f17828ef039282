#include "host/channel/messenger.h"

#include <atomic>
#include <exception>
#include <stdexcept>
#include <utility>

namespace norvi::channel {

Messenger::Messenger(PostTask post_to_main_thread)
    : post_(std::move(post_to_main_thread)), registry_(std::make_shared<Registry>()) {
    if (!post_) throw std::invalid_argument("Messenger needs a way to post to the main thread");
}

Messenger::~Messenger() {
    std::lock_guard lock(registry_->mutex);
    registry_->handlers.clear();
}

std::uint64_t Messenger::SetMethodCallHandler(const std::string& channel,
                                              MethodCallHandler handler) {
    std::lock_guard lock(registry_->mutex);
    if (!handler) {
        registry_->handlers.erase(channel);
        return 0;
    }
    const std::uint64_t id = registry_->next_id++;
    registry_->handlers[channel] = {id, std::make_shared<MethodCallHandler>(std::move(handler))};
    return id;
}

void Messenger::RemoveMethodCallHandler(const std::string& channel, std::uint64_t id) {
    std::lock_guard lock(registry_->mutex);
    auto it = registry_->handlers.find(channel);
    if (it != registry_->handlers.end() && it->second.first == id) registry_->handlers.erase(it);
}

void Messenger::Post(std::function<void()> task) const { post_(std::move(task)); }

void Messenger::InvokeMethod(const std::string& channel, MethodCall call, ReplyCallback on_reply) {
    // One flag per call: whatever answers first (the handler's result, or the exception path
    // below) is the reply; the reply goes back through the main thread, whichever thread answered.
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    auto sink = [post = post_, delivered, on_reply = std::move(on_reply)](MethodReply reply) {
        if (delivered->exchange(true) || !on_reply) return;
        post([on_reply, reply = std::move(reply)]() mutable { on_reply(std::move(reply)); });
    };
    post_([registry = registry_, channel, call = std::move(call), sink = std::move(sink)]() {
        std::shared_ptr<MethodCallHandler> handler;
        {
            std::lock_guard lock(registry->mutex);
            auto it = registry->handlers.find(channel);
            if (it != registry->handlers.end()) handler = it->second.second;
        }
        if (!handler) {
            sink(MethodReply::NotImplemented());
            return;
        }
        try {
            (*handler)(call, std::make_unique<MethodResult>(sink));
        } catch (const std::exception& e) {
            sink(MethodReply::Error(kHandlerFailedCode, e.what()));
        } catch (...) {
            sink(MethodReply::Error(kHandlerFailedCode, "Unknown error in method handler"));
        }
    });
}

}  // namespace norvi::channel
