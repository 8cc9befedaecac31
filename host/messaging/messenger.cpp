/*
 * Joins two in-process endpoints back to back over one shared Link, so a send on one side queues a
 * delivery to the other side's handler for that channel. Deliveries and replies both go through Qt
 * queued invocations, which keeps handlers from running inside the sending call. Each delivered
 * message gets a PendingReply owned by the responder handed to the handler; whoever drops the last
 * copy unanswered sends the empty reply. The Messenger destructor clears the Link's alive flag,
 * after which sends are dropped and late answers go nowhere.
 */
#include "host/messaging/messenger.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <cstdio>
#include <exception>
#include <map>

namespace chalkor {

// Shared by both endpoints and by every pending reply, so it stays valid while any responder
// remains after the Messenger is gone.
struct Messenger::Link {
    bool alive = true;
    Observer observer;
};

namespace {

void reportCallbackFailure(const char* where, const char* what) {
    std::fprintf(stderr, "Chalkor: %s failed: %s\n", where, what);
}

// The answer to one delivered message. Whoever holds the last responder without answering
// sends the empty reply, so the sender never waits for ever.
class PendingReply {
public:
    PendingReply(std::shared_ptr<void> linkAlive, const bool* alive, QObject* sender,
                 BinaryMessenger::ReplyCallback onReply)
        : link_(std::move(linkAlive)),
          alive_(alive),
          sender_(sender),
          onReply_(std::move(onReply)) {}

    // Runs when the last responder copy is dropped; an unanswered reply becomes the empty reply,
    // and any exception is swallowed because a destructor must not throw.
    ~PendingReply() {
        try {
            answer({});
        } catch (...) {
        }
    }

    void answer(MessageBytes reply) {
        if (answered_) return;
        answered_ = true;
        // Nothing is queued when the sender passed no callback, the messenger has been destroyed,
        // or the sending endpoint no longer exists.
        if (!onReply_ || !*alive_ || !sender_) return;
        // Queued on the sender's object, so the reply callback runs later from the event loop,
        // never inside the call that answered.
        QMetaObject::invokeMethod(
            sender_.data(),
            [onReply = std::move(onReply_), reply = std::move(reply)] {
                try {
                    onReply(reply);
                } catch (const std::exception& e) {
                    reportCallbackFailure("a channel reply handler", e.what());
                } catch (...) {
                    reportCallbackFailure("a channel reply handler", "unknown exception");
                }
            },
            Qt::QueuedConnection);
    }

private:
    std::shared_ptr<void> link_;  // keeps `alive_` valid
    const bool* alive_;
    QPointer<QObject> sender_;
    BinaryMessenger::ReplyCallback onReply_;
    bool answered_ = false;
};

}  // namespace

class Messenger::Endpoint : public QObject, public BinaryMessenger {
public:
    Endpoint(std::shared_ptr<Link> link, Side side) : link_(std::move(link)), side_(side) {}

    void connectTo(Endpoint* peer) { peer_ = peer; }

    void send(const std::string& channel, MessageBytes message, ReplyCallback onReply) override {
        // Once the destructor clears `alive`, a surviving endpoint drops sends instead of reaching
        // a peer that may already be destroyed.
        if (!link_->alive || !peer_) return;
        if (link_->observer) {
            try {
                link_->observer(side_, channel);
            } catch (...) {
            }
        }
        Endpoint* target = peer_;
        QPointer<QObject> sender(this);
        // Queued with the target as context object; if the target is destroyed first, the pending
        // call is discarded with it.
        QMetaObject::invokeMethod(
            target,
            [target, sender, channel, message = std::move(message),
             onReply = std::move(onReply)]() mutable {
                target->deliver(channel, message, sender, std::move(onReply));
            },
            Qt::QueuedConnection);
    }

    void setMessageHandler(const std::string& channel, MessageHandler handler) override {
        if (handler)
            handlers_[channel] = std::move(handler);
        else
            handlers_.erase(channel);
    }

private:
    void deliver(const std::string& channel, const MessageBytes& message, QObject* sender,
                 ReplyCallback onReply) {
        // Made before the handler lookup so that a channel without a handler still answers empty
        // when `pending` leaves scope.
        auto pending =
            std::make_shared<PendingReply>(link_, &link_->alive, sender, std::move(onReply));
        auto it = handlers_.find(channel);
        if (it == handlers_.end()) return;    // `pending` answers empty
        MessageHandler handler = it->second;  // the handler may replace itself
        Responder respond = [pending](MessageBytes reply) { pending->answer(std::move(reply)); };
        // From here the responder holds the only reference, so a handler that drops it unanswered
        // triggers the empty reply.
        pending.reset();
        try {
            handler(message, std::move(respond));
        } catch (const std::exception& e) {
            reportCallbackFailure(("the handler of " + channel).c_str(), e.what());
        } catch (...) {
            reportCallbackFailure(("the handler of " + channel).c_str(), "unknown exception");
        }
    }

    std::shared_ptr<Link> link_;
    Side side_;
    Endpoint* peer_ = nullptr;
    std::map<std::string, MessageHandler> handlers_;
};

Messenger::Messenger()
    : link_(std::make_shared<Link>()),
      host_(std::make_unique<Endpoint>(link_, Side::host)),
      app_(std::make_unique<Endpoint>(link_, Side::app)) {
    // Each endpoint sends to the other, and both share one Link, so they see the same alive flag
    // and observer.
    host_->connectTo(app_.get());
    app_->connectTo(host_.get());
}

Messenger::~Messenger() {
    // Responders that outlive the messenger answer into nothing; queued deliveries die with
    // their endpoints.
    link_->alive = false;
    link_->observer = nullptr;
    app_.reset();
    host_.reset();
}

BinaryMessenger& Messenger::hostSide() {
    return *host_;
}
BinaryMessenger& Messenger::appSide() {
    return *app_;
}

void Messenger::setObserver(Observer observer) {
    link_->observer = std::move(observer);
}

}  // namespace chalkor
