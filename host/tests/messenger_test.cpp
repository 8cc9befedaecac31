/*
 * Tests the in-process Messenger, whose host and app sides deliver raw byte messages to each
 * other, and MethodChannel, which carries encoded calls and replies over it. Deliveries and
 * replies wait for the Qt event loop, so each test sends, calls settle to run the queue, and then
 * checks what arrived. capture turns a channel reply into a Reply record, so one map can hold the
 * outcome of every method.
 */
#include "host/messaging/messenger.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <optional>
#include <stdexcept>

#include "host/messaging/method_channel.h"

namespace chalkor {
namespace {

// Lets queued deliveries and their replies run.
void settle() {
    // Ten rounds of processEvents give a message time to reach its handler and its reply time to
    // come back; ten is a fixed allowance, not a count the messenger promises.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

struct Reply {
    MethodReply::Kind kind;
    EncodableValue value;
    std::string code;
};

// out is captured by reference, so it must outlive the result; each callback overwrites it,
// keeping only the error code for errors.
std::unique_ptr<MethodResult> capture(std::optional<Reply>& out) {
    return std::make_unique<MethodResultFunctions>(
        [&out](const EncodableValue& v) {
            out = Reply{MethodReply::Kind::success, v, {}};
        },
        [&out](const std::string& code, const std::optional<std::string>&, const EncodableValue&) {
            out = Reply{MethodReply::Kind::error, {}, code};
        },
        [&out] {
            out = Reply{MethodReply::Kind::notImplemented, {}, {}};
        });
}

TEST(Messenger, DeliversQueuedNeverInsideTheSender) {
    Messenger messenger;
    std::vector<std::string> order;
    messenger.appSide().setMessageHandler(
        "echo", [&](const MessageBytes& message, BinaryMessenger::Responder respond) {
            order.push_back("handler");
            respond(message);
        });
    std::optional<MessageBytes> reply;
    messenger.hostSide().send("echo", {1, 2, 3}, [&](const MessageBytes& r) {
        order.push_back("reply");
        reply = r;
    });
    order.push_back("sent");
    // Nothing runs inside send: the handler and the reply both wait for the event loop.
    EXPECT_EQ(order, std::vector<std::string>{"sent"});
    settle();
    EXPECT_EQ(order, (std::vector<std::string>{"sent", "handler", "reply"}));
    EXPECT_EQ(reply, (MessageBytes{1, 2, 3}));
}

TEST(Messenger, EachSideHearsOnlyTheOtherSide) {
    Messenger messenger;
    int hostHeard = 0, appHeard = 0;
    messenger.hostSide().setMessageHandler(
        "c", [&](const MessageBytes&, BinaryMessenger::Responder r) { ++hostHeard, r({}); });
    messenger.appSide().setMessageHandler(
        "c", [&](const MessageBytes&, BinaryMessenger::Responder r) { ++appHeard, r({}); });
    messenger.hostSide().send("c", {});
    messenger.hostSide().send("c", {});
    messenger.appSide().send("c", {});
    settle();
    // Two host sends reach only the app's handler and one app send only the host's, although both
    // sides register the same channel name.
    EXPECT_EQ(appHeard, 2);
    EXPECT_EQ(hostHeard, 1);
}

TEST(Messenger, UnansweredMessagesGetAnEmptyReply) {
    Messenger messenger;
    messenger.appSide().setMessageHandler("drops", [](const MessageBytes&, auto) {});
    messenger.appSide().setMessageHandler(
        "throws", [](const MessageBytes&, auto) { throw std::runtime_error("boom"); });
    messenger.appSide().setMessageHandler("twice", [](const MessageBytes&, auto respond) {
        respond({1});
        respond({2});
    });
    std::map<std::string, std::vector<MessageBytes>> replies;
    // Four channels: no handler, a handler that drops its responder, one that throws, and one that
    // answers twice.
    for (std::string channel : {"nobody", "drops", "throws", "twice"})
        messenger.hostSide().send(
            channel, {9}, [&, channel](const MessageBytes& r) { replies[channel].push_back(r); });
    settle();
    // Each of the first three gets exactly one empty reply; for twice only the first answer {1} is
    // delivered and the second is dropped.
    EXPECT_EQ(replies["nobody"], std::vector<MessageBytes>{MessageBytes{}});
    EXPECT_EQ(replies["drops"], std::vector<MessageBytes>{MessageBytes{}});
    EXPECT_EQ(replies["throws"], std::vector<MessageBytes>{MessageBytes{}});
    EXPECT_EQ(replies["twice"], std::vector<MessageBytes>{MessageBytes{1}});
}

// kept outlives the messenger: it holds the first send's responder, and the second send is still
// queued when the messenger is destroyed.
TEST(Messenger, NothingArrivesAfterTheMessengerIsGone) {
    int calls = 0;
    BinaryMessenger::Responder kept;
    {
        Messenger messenger;
        messenger.appSide().setMessageHandler(
            "keep", [&](const MessageBytes&, BinaryMessenger::Responder r) { kept = r; });
        messenger.hostSide().send("keep", {}, [&](const MessageBytes&) { ++calls; });
        settle();
        messenger.hostSide().send("keep", {}, [&](const MessageBytes&) { ++calls; });
    }
    // Neither this late answer nor the second, still queued send may reach a reply callback, so
    // calls stays 0.
    kept({1});  // answers into nothing
    kept = nullptr;
    settle();
    EXPECT_EQ(calls, 0);
}

TEST(Messenger, ObserverSeesEverySend) {
    Messenger messenger;
    std::vector<std::pair<Messenger::Side, std::string>> seen;
    messenger.setObserver([&](Messenger::Side side, const std::string& c) {
        seen.push_back({side, c});
    });
    messenger.hostSide().send("a", {});
    messenger.appSide().send("b", {});
    // The observer runs inside send itself, so both sends are recorded in order without running
    // the event loop.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(Messenger::Side::host, std::string("a")));
    EXPECT_EQ(seen[1], std::make_pair(Messenger::Side::app, std::string("b")));
}

TEST(MethodChannel, CarriesCallsAndEveryKindOfReply) {
    Messenger messenger;
    MethodChannel host(messenger.hostSide(), "chan");
    MethodChannel app(messenger.appSide(), "chan");
    std::unique_ptr<MethodResult> keptResult;
    app.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (call.method == "add") {
            const auto& list = *call.arguments.getIf<EncodableList>();
            // Both arguments arrive as int32 and the sum goes back as int64, so the check compares
            // against int64 42, not int32.
            result->success(int64_t(*list[0].getIf<int32_t>() + *list[1].getIf<int32_t>()));
        } else if (call.method == "fail") {
            result->error("bad", "it failed", EncodableValue("details"));
        } else if (call.method == "throw") {
            throw std::runtime_error("handler exploded");
        } else if (call.method == "drop") {
            // the result dies unanswered
        } else if (call.method == "later") {
            keptResult = std::move(result);
        } else if (call.method == "unencodable") {
            // A lone 0xFF byte is not UTF-8, so encoding this reply fails and the caller receives
            // kMalformedReply instead.
            result->success(std::string("\xFF"));
        } else {
            result->notImplemented();
        }
    });

    std::map<std::string, std::optional<Reply>> replies;
    // Every method gets the same arguments [2, 40]; only add reads them.
    for (std::string method : {"add", "fail", "throw", "drop", "later", "unencodable", "other"})
        host.invokeMethod(method, EncodableList{int32_t(2), int32_t(40)}, capture(replies[method]));
    settle();

    ASSERT_TRUE(replies["add"]);
    EXPECT_EQ(replies["add"]->value, EncodableValue(int64_t(42)));
    EXPECT_EQ(replies["fail"]->code, "bad");
    // Handler failures become errors with the channel's own codes: a throw gives kHandlerFailed, a
    // result destroyed unanswered gives kNoReply.
    EXPECT_EQ(replies["throw"]->code, MethodChannel::kHandlerFailed);
    EXPECT_EQ(replies["drop"]->code, MethodChannel::kNoReply);
    EXPECT_EQ(replies["unencodable"]->code, MethodChannel::kMalformedReply);
    EXPECT_EQ(replies["other"]->kind, MethodReply::Kind::notImplemented);
    // later has no reply yet because its result is parked in keptResult.
    EXPECT_FALSE(replies["later"]);

    ASSERT_TRUE(keptResult);
    keptResult->success(true);
    keptResult->success(false);  // only the first answer counts
    settle();
    ASSERT_TRUE(replies["later"]);
    EXPECT_EQ(replies["later"]->value, EncodableValue(true));
}

TEST(MethodChannel, MalformedCallsAndRepliesBecomeErrors) {
    Messenger messenger;
    MethodChannel app(messenger.appSide(), "chan");
    bool handlerRan = false;
    app.setMethodCallHandler([&](const MethodCall&, auto result) {
        handlerRan = true;
        result->success();
    });
    std::optional<MessageBytes> raw;
    // 0xFF cannot be decoded as a call, so the app channel answers with a kMalformedCall error
    // envelope and never runs the handler.
    messenger.hostSide().send("chan", {0xFF, 0x00}, [&](const MessageBytes& r) { raw = r; });
    settle();
    EXPECT_FALSE(handlerRan);
    ASSERT_TRUE(raw);
    MethodReply decoded = StandardMethodCodec::decodeEnvelope(*raw);
    EXPECT_EQ(decoded.kind, MethodReply::Kind::error);
    EXPECT_EQ(decoded.errorCode, MethodChannel::kMalformedCall);

    // A handler on the host side answering garbage.
    messenger.hostSide().setMessageHandler("garbage",
                                           [](const MessageBytes&, BinaryMessenger::Responder r) {
                                               // 0 marks success but 0x77 does not decode as a
                                               // value, so the calling channel turns the reply into
                                               // kMalformedReply.
                                               r({0, 0x77});
                                           });
    MethodChannel caller(messenger.appSide(), "garbage");
    std::optional<Reply> reply;
    caller.invokeMethod("x", EncodableValue(), capture(reply));
    settle();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, MethodChannel::kMalformedReply);
}

TEST(MethodChannel, RemovingTheHandlerLeavesCallsUnimplemented) {
    Messenger messenger;
    MethodChannel host(messenger.hostSide(), "chan");
    MethodChannel app(messenger.appSide(), "chan");
    app.setMethodCallHandler([](const MethodCall&, auto result) { result->success(true); });
    // Clearing the handler with nullptr makes the channel answer like one that never had a
    // handler: notImplemented.
    app.setMethodCallHandler(nullptr);
    std::optional<Reply> reply;
    host.invokeMethod("requestClose", EncodableValue(), capture(reply));
    settle();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, MethodReply::Kind::notImplemented);
}

}  // namespace
}  // namespace chalkor
