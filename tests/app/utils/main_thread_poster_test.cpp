/*
 * Sends one method call through a Messenger that delivers with MainThreadPoster and has it
 * answered from a worker thread. The handler and the reply must both run on the main thread, and
 * only once the event loop turns.
 */
#include "app/utils/main_thread_poster.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "host/channel/method_channel.h"

using namespace norvi::channel;

namespace {

// Spins the event loop until `done` or a generous limit.
template <typename Pred>
bool ProcessEventsUntil(Pred done) {
    // Each pass handles events for at most 20 ms, up to 5 seconds in all. The condition is tested
    // once more at the end, so one met in the last pass still counts.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

}  // namespace

TEST(MainThreadPosterTest, CallAndReplyRunOnTheMainThreadFromTheEventLoop) {
    Messenger messenger(MainThreadPoster());
    MethodChannel host(messenger, "com.norvi.assistant/vpn_process");
    Qt::HANDLE handler_thread = nullptr;
    std::thread worker;
    host.SetMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> r) {
        handler_thread = QThread::currentThreadId();
        // Answer from a worker thread: the reply must still come back on the main thread.
        worker = std::thread([r = std::move(r), m = call.method_name()]() mutable { r->Success(m); });
    });

    std::optional<MethodReply> reply;
    Qt::HANDLE reply_thread = nullptr;
    host.InvokeMethod("get_vpn_status", std::nullopt, [&](MethodReply r) {
        reply_thread = QThread::currentThreadId();
        reply = std::move(r);
    });
    // No events have been processed since the call, so a reply here would mean delivery on the
    // caller's stack.
    EXPECT_FALSE(reply.has_value()) << "the reply must not arrive inside InvokeMethod";

    ASSERT_TRUE(ProcessEventsUntil([&] { return reply.has_value(); }));
    // The reply can only come from the worker, so by now the handler has run and `worker` holds a
    // thread to join.
    worker.join();
    EXPECT_EQ(reply->ToDebugString(), R"(success "get_vpn_status")");
    EXPECT_EQ(handler_thread, QThread::currentThreadId());
    EXPECT_EQ(reply_thread, QThread::currentThreadId());
}
