#pragma once
// Raw channel messages between the host and the application. Both sides run on the one GUI
// thread; delivery is always queued, so a handler never runs inside the call that sent to it.

#include <functional>
#include <string>

#include "host/messaging/standard_method_codec.h"

namespace chalkor {

class BinaryMessenger {
public:
    // Receives the reply; an empty reply means nobody answered (no handler, or the handler
    // dropped its responder without answering).
    using ReplyCallback = std::function<void(const MessageBytes& reply)>;
    // Answers one message; only the first call counts.
    using Responder = std::function<void(MessageBytes reply)>;
    using MessageHandler = std::function<void(const MessageBytes& message, Responder respond)>;

    virtual ~BinaryMessenger() = default;

    virtual void send(const std::string& channel, MessageBytes message,
                      ReplyCallback onReply = nullptr) = 0;
    // An empty handler removes the channel's handler.
    virtual void setMessageHandler(const std::string& channel, MessageHandler handler) = 0;
};

}  // namespace chalkor
