/*
 * Turns method calls into codec messages on a BinaryMessenger and turns raw replies back into
 * MethodResult answers. On the calling side, invokeMethod encodes the call and routes the reply
 * bytes through deliverReply into the caller's result. On the handling side, each incoming message
 * gets a ReplyState shared by the ResponderResult given to the handler and by the dispatcher, so
 * only the first of a handler answer, a failure answer or a no-reply answer reaches the messenger.
 * An answer that fails to encode becomes an error reply instead of being lost.
 */
#include "host/messaging/method_channel.h"

#include <cstdio>
#include <exception>

namespace chalkor {

// The answered_ flag makes every answer after the first a no-op, whichever of the three kinds came
// first.
void MethodResult::success(const EncodableValue& value) {
    if (answered_) return;
    answered_ = true;
    onSuccess(value);
}

void MethodResult::error(const std::string& code, const std::optional<std::string>& message,
                         const EncodableValue& details) {
    if (answered_) return;
    answered_ = true;
    onError(code, message, details);
}

void MethodResult::notImplemented() {
    if (answered_) return;
    answered_ = true;
    onNotImplemented();
}

namespace {

// The answer channel of one received call, shared by its result and the dispatcher so that
// whichever answers first wins.
struct ReplyState {
    // The messenger's responder for this one message; called at most once because of `answered`.
    BinaryMessenger::Responder respond;
    bool answered = false;

    void send(MessageBytes bytes) {
        if (answered) return;
        answered = true;
        respond(std::move(bytes));
    }

    // Encoding can throw, for example on a string that is not valid UTF-8 or on lists nested past
    // the limit; the fallback still sends exactly one reply.
    template <typename Encode>
    void sendEncoded(Encode encode) {
        MessageBytes bytes;
        try {
            bytes = encode();
        } catch (const MessageCodecException& e) {
            // The caller still learns that its call failed.
            bytes = StandardMethodCodec::encodeErrorEnvelope(
                MethodChannel::kMalformedReply, std::string("Reply cannot be encoded: ") + e.what(),
                EncodableValue());
        }
        send(std::move(bytes));
    }
};

// The handler side of a call: encodes the answer and hands it to the messenger.
class ResponderResult : public MethodResult {
public:
    // Records how many exceptions were in flight at creation, so the destructor can tell normal
    // destruction from unwinding out of a throwing handler.
    explicit ResponderResult(std::shared_ptr<ReplyState> state)
        : state_(std::move(state)), uncaught_(std::uncaught_exceptions()) {}

    ~ResponderResult() override {
        // While a handler's exception unwinds, the dispatcher answers with kHandlerFailed.
        if (std::uncaught_exceptions() > uncaught_) return;
        // A handler that drops this result without answering gets kNoReply; when it already
        // answered, nothing more is sent.
        try {
            if (!state_->answered)
                state_->send(StandardMethodCodec::encodeErrorEnvelope(
                    MethodChannel::kNoReply, "The handler ended without answering.",
                    EncodableValue()));
        } catch (...) {
        }
    }

protected:
    // The lambda runs at once inside sendEncoded, so capturing `value` by reference is enough.
    void onSuccess(const EncodableValue& value) override {
        state_->sendEncoded([&] { return StandardMethodCodec::encodeSuccessEnvelope(value); });
    }
    void onError(const std::string& code, const std::optional<std::string>& message,
                 const EncodableValue& details) override {
        state_->sendEncoded(
            [&] { return StandardMethodCodec::encodeErrorEnvelope(code, message, details); });
    }
    void onNotImplemented() override {
        state_->send(StandardMethodCodec::encodeNotImplementedEnvelope());
    }

private:
    std::shared_ptr<ReplyState> state_;
    int uncaught_;
};

// An empty reply decodes as notImplemented, so a call on a channel with no handler, or whose
// responder was dropped, arrives through notImplemented.
void deliverReply(MethodResult& result, const MessageBytes& reply) {
    MethodReply decoded;
    try {
        decoded = StandardMethodCodec::decodeEnvelope(reply);
    } catch (const MessageCodecException& e) {
        result.error(MethodChannel::kMalformedReply, std::string("Malformed reply: ") + e.what());
        return;
    }
    switch (decoded.kind) {
        case MethodReply::Kind::success:
            result.success(decoded.value);
            break;
        case MethodReply::Kind::error:
            result.error(decoded.errorCode, decoded.errorMessage, decoded.errorDetails);
            break;
        case MethodReply::Kind::notImplemented:
            result.notImplemented();
            break;
    }
}

}  // namespace

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 std::unique_ptr<MethodResult> result) {
    // Encoding happens before anything is sent, so a codec exception here propagates to the caller
    // and no message goes out.
    MessageBytes message = StandardMethodCodec::encodeMethodCall({method, arguments});
    if (!result) {
        messenger_.send(name_, std::move(message));
        return;
    }
    // std::function needs a copyable callable, so the unique result becomes shared in order to be
    // captured by the reply callback.
    std::shared_ptr<MethodResult> shared(std::move(result));
    messenger_.send(name_, std::move(message),
                    [shared](const MessageBytes& reply) { deliverReply(*shared, reply); });
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    if (!handler) {
        messenger_.setMessageHandler(name_, nullptr);
        return;
    }
    // Copied so the installed handler keeps the name without referring to this channel object.
    std::string channel = name_;
    messenger_.setMessageHandler(name_, [handler = std::move(handler), channel](
                                            const MessageBytes& message,
                                            BinaryMessenger::Responder respond) {
        // One ReplyState per received message; the dispatcher and the handler's result both answer
        // through it.
        auto state = std::make_shared<ReplyState>();
        state->respond = std::move(respond);
        MethodCall call;
        try {
            call = StandardMethodCodec::decodeMethodCall(message);
        } catch (const MessageCodecException& e) {
            state->sendEncoded([&] {
                return StandardMethodCodec::encodeErrorEnvelope(
                    kMalformedCall, std::string("Malformed call: ") + e.what(), EncodableValue());
            });
            return;
        }
        // If the handler answered before throwing, this failure is still logged, but its error
        // reply is ignored because the state takes only the first answer.
        auto fail = [&](const std::string& what) {
            std::fprintf(stderr, "Chalkor: handler of %s failed: %s\n", channel.c_str(),
                         what.c_str());
            state->sendEncoded([&] {
                return StandardMethodCodec::encodeErrorEnvelope(kHandlerFailed, what,
                                                                EncodableValue());
            });
        };
        try {
            handler(call, std::make_unique<ResponderResult>(state));
        } catch (const std::exception& e) {
            fail(e.what());
        } catch (...) {
            fail("unknown exception");
        }
    });
}

}  // namespace chalkor
