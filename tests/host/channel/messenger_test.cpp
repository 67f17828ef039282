/*
 * Checks the method channel inside one process: how values print and copy, how a call reaches the
 * handler registered under its channel name, and how the reply travels back. The fixture hands the
 * messenger a queue that the test drains by hand, so posted work stays pending until Drain runs it
 * and a test can look at the state before and after delivery. Call covers the usual path of
 * invoke, drain and collect, and returns a vector so that a missing or doubled reply shows in its
 * size. Tests about timing, threads or lifetime drive InvokeMethod and Drain themselves.
 */
#include "host/channel/messenger.h"

#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/channel/method_channel.h"

namespace norvi::channel {
namespace {

// A main thread of our own: tasks queue up and run when the test drains them.
class TaskQueue {
public:
    // The returned function captures this, so the queue must outlive whoever holds the poster.
    Messenger::PostTask Poster() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        };
    }
    // Runs tasks (and the tasks they post) until none is left.
    void Drain() {
        for (;;) {
            std::function<void()> task;
            {
                // The lock covers just the removal. A running task may post another one, which
                // takes the same non-recursive mutex and would deadlock if it were still held.
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

private:
    // Needed because a handler's worker thread may post its reply while the test thread drains.
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

class MessengerTest : public ::testing::Test {
protected:
    // Calls `method` on "test/channel" and returns every reply delivered after draining.
    std::vector<MethodReply> Call(const std::string& method,
                                  std::optional<EncodableValue> args = std::nullopt,
                                  const std::string& channel = "test/channel") {
        // The callback refers to this local vector, so the handler has to answer before Drain
        // returns. A handler that answers later from a thread needs its own InvokeMethod call, as
        // in the worker test below.
        std::vector<MethodReply> replies;
        messenger_.InvokeMethod(channel, MethodCall(method, std::move(args)),
                                [&replies](MethodReply r) { replies.push_back(std::move(r)); });
        queue_.Drain();
        return replies;
    }

    // Declared before the messenger, whose initializer uses it, and therefore also destroyed after
    // it.
    TaskQueue queue_;
    Messenger messenger_{queue_.Poster()};
};

// A string literal decays to a pointer, and a pointer converts to bool by a standard conversion,
// so without a fitting constructor "text" would be stored as true.
TEST(EncodableValueTest, LiteralsPickTheIntendedKind) {
    EXPECT_TRUE(EncodableValue("text").IsString());
    EXPECT_EQ(EncodableValue("text").AsString(), "text");
    EXPECT_TRUE(EncodableValue(5).IsInt());
    EXPECT_EQ(EncodableValue(5).AsInt(), 5);
    EXPECT_TRUE(EncodableValue(true).IsBool());
    EXPECT_TRUE(EncodableValue(2.5).IsDouble());
    EXPECT_TRUE(EncodableValue().IsNull());
    EncodableValue map = EncodableMap{{"config_path", "/tmp/c.json"}, {"n", 5}};
    ASSERT_TRUE(map.IsMap());
    EXPECT_EQ(map.ToDebugString(), R"({"config_path": "/tmp/c.json", "n": 5})");
    EncodableValue list = EncodableList{EncodableValue(), false, "a\"b"};
    EXPECT_EQ(list.ToDebugString(), R"([null, false, "a\"b"])");
}

TEST(EncodableValueTest, CopiesAreDeep) {
    EncodableValue original = EncodableMap{{"list", EncodableList{1, 2}}};
    EncodableValue copy = original;
    // The change is made two levels down: if the copy shared its nested list, the original would
    // show three elements as well.
    std::get<EncodableList>(std::get<EncodableMap>(copy)["list"]).push_back(3);
    EXPECT_EQ(original.AsMap().at("list").AsList().size(), 2u);
    EXPECT_EQ(copy.AsMap().at("list").AsList().size(), 3u);
}

TEST_F(MessengerTest, DeliversCallAndEachKindOfReply) {
    std::vector<std::string> seen;
    messenger_.SetMethodCallHandler(
        "test/channel", [&seen](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            seen.push_back(call.method_name() + " " +
                           (call.arguments() ? call.arguments()->ToDebugString() : "<none>"));
            if (call.method_name() == "ok") {
                result->Success(EncodableMap{{"running", true}});
            } else if (call.method_name() == "fail") {
                result->Error("SOME_CODE", "Some message", "extra");
            } else {
                result->NotImplemented();
            }
        });

    auto ok = Call("ok", EncodableValue());
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].ToDebugString(), R"(success {"running": true})");

    auto fail = Call("fail");
    ASSERT_EQ(fail.size(), 1u);
    ASSERT_TRUE(fail[0].IsError());
    EXPECT_EQ(fail[0].code, "SOME_CODE");
    EXPECT_EQ(fail[0].message, "Some message");
    EXPECT_EQ(fail[0].details.AsString(), "extra");

    auto other = Call("other", 7);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_TRUE(other[0].IsNotImplemented());

    // A null argument and no argument at all reach the handler as different calls.
    EXPECT_EQ(seen, (std::vector<std::string>{"ok null", "fail <none>", "other 7"}));
}

TEST_F(MessengerTest, ChannelWithoutHandlerIsNotImplemented) {
    auto replies = Call("anything", std::nullopt, "nobody/here");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].IsNotImplemented());
}

TEST_F(MessengerTest, ReplyNeverArrivesInsideInvoke) {
    messenger_.SetMethodCallHandler("test/channel",
                                    [](const MethodCall&, std::unique_ptr<MethodResult> r) { r->Success(); });
    int replies = 0;
    messenger_.InvokeMethod("test/channel", MethodCall("m"), [&replies](MethodReply) { ++replies; });
    // Delivery inside InvokeMethod would already have counted one reply here. The caller may
    // therefore finish its own work before its callback runs.
    EXPECT_EQ(replies, 0);
    queue_.Drain();
    EXPECT_EQ(replies, 1);
}

TEST_F(MessengerTest, EveryCallGetsExactlyOneReply) {
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<MethodResult>)> handler;
        std::string expected;
    };
    // Declared outside the loop so that a result stored here stays alive after its handler has
    // thrown. Otherwise its destruction could supply the reply and hide a missing exception path.
    std::unique_ptr<MethodResult> kept;
    const std::vector<Case> cases = {
        {"dropped unanswered", [](std::unique_ptr<MethodResult>) {},
         "error NO_REPLY: The method handler ended without a reply"},
        {"answered twice",
         [](std::unique_ptr<MethodResult> r) {
             // The first answer wins: the later calls return false, and the expected text "success
             // 1" shows that they changed nothing.
             EXPECT_TRUE(r->Success(1));
             EXPECT_FALSE(r->Error("LATE", "second answer"));
             EXPECT_FALSE(r->NotImplemented());
         },
         "success 1"},
        {"throws before answering",
         [&kept](std::unique_ptr<MethodResult> r) {
             kept = std::move(r);  // kept alive elsewhere, so only the exception path answers
             throw std::runtime_error("boom");
         },
         "error HANDLER_FAILED: boom"},
        {"answers then throws",
         [](std::unique_ptr<MethodResult> r) {
             // The reply is already given when the exception leaves the handler, so the exception
             // must not add a second one.
             r->Success("done");
             throw std::runtime_error("after");
         },
         R"(success "done")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Registering under the same name replaces the handler of the previous case.
        messenger_.SetMethodCallHandler(
            "test/channel",
            [&c](const MethodCall&, std::unique_ptr<MethodResult> r) { c.handler(std::move(r)); });
        auto replies = Call("m");
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].ToDebugString(), c.expected);
    }
}

TEST_F(MessengerTest, ReplyFromAnotherThreadArrivesOnTheMainThread) {
    std::thread worker;
    messenger_.SetMethodCallHandler(
        "test/channel", [&worker](const MethodCall&, std::unique_ptr<MethodResult> r) {
            worker = std::thread([r = std::move(r)]() mutable { r->Success("from worker"); });
        });
    std::optional<std::thread::id> reply_thread;
    messenger_.InvokeMethod("test/channel", MethodCall("m"),
                            [&reply_thread](MethodReply) { reply_thread = std::this_thread::get_id(); });
    // The first drain runs the handler, which starts the worker, so joining earlier would fail on
    // an empty thread object. After the join the reply has been posted, and the second drain
    // delivers it if the first did not.
    queue_.Drain();
    worker.join();
    queue_.Drain();
    ASSERT_TRUE(reply_thread.has_value());
    EXPECT_EQ(*reply_thread, std::this_thread::get_id());
}

TEST_F(MessengerTest, DestroyedChannelRemovesOnlyItsOwnHandler) {
    auto handler_answering = [](std::string text) {
        // The text is captured by value because the factory's parameter is gone by the time the
        // handler runs.
        return [text](const MethodCall&, std::unique_ptr<MethodResult> r) { r->Success(text); };
    };
    auto first = std::make_unique<MethodChannel>(messenger_, "test/channel");
    first->SetMethodCallHandler(handler_answering("first"));
    auto second = std::make_unique<MethodChannel>(messenger_, "test/channel");
    second->SetMethodCallHandler(handler_answering("second"));
    // The name now belongs to the second channel, so removal by name alone would take away the
    // wrong handler.
    first.reset();  // the newer handler stays
    auto replies = Call("m");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].ToDebugString(), R"(success "second")");

    second.reset();
    replies = Call("m");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].IsNotImplemented());
}

TEST(MessengerLifetimeTest, CallsQueuedPastTheMessengerAreStillAnswered) {
    TaskQueue queue;
    std::vector<MethodReply> replies;
    {
        Messenger messenger(queue.Poster());
        messenger.SetMethodCallHandler(
            "c", [](const MethodCall&, std::unique_ptr<MethodResult> r) { r->Success(); });
        // The call is still queued when the block ends, so Drain runs it after the messenger is
        // destroyed. The handler would have answered with success; the expected "not implemented"
        // shows that it was not reached.
        messenger.InvokeMethod("c", MethodCall("m"),
                               [&replies](MethodReply r) { replies.push_back(std::move(r)); });
    }
    queue.Drain();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].IsNotImplemented());
}

}  // namespace
}  // namespace norvi::channel
