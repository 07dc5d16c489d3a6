/*
 * Carries byte messages and their replies between two linked messengers as posted Qt events, so
 * handlers run from the receiving object's event loop. `send` files the reply handler under a
 * number and posts the message with a responder that holds this number and the sender's mailbox.
 * The receiver's `event` passes both to the channel's handler; `respond` posts the number back,
 * and `deliverReply` finds the waiting handler by it. The sides hold each other's mailboxes, not
 * pointers, and the mailbox mutex orders posting against the owner's destruction.
 */
#include "engine/binary_messenger.h"

#include "engine/engine_log.h"

#include <QCoreApplication>
#include <QEvent>

#include <exception>
#include <mutex>

namespace tl {

// The address of one messenger that outlives it: posting to a messenger that is gone does nothing.
struct BinaryResponder::Mailbox {
    // Held across the whole post, so that the owner cannot be cleared between the check and its
    // use.
    std::mutex mutex;
    BinaryMessenger* owner = nullptr;

    // Takes ownership of `event`: Qt deletes it once posted, and without an owner it is deleted
    // here.
    void post(QEvent* event) {
        std::unique_lock lock(mutex);
        if (owner) {
            QCoreApplication::postEvent(owner, event);
        } else {
            // Deleting a message event also destroys the responder inside it, so the mutex is
            // released first.
            lock.unlock();
            delete event;
        }
    }
};

namespace {

// `event` picks its static_cast by these two numbers, so each must stay tied to one event class.
const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kReplyEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

struct MessageEvent : QEvent {
    MessageEvent(QString channelName, QByteArray bytes, BinaryResponder answer)
        : QEvent(kMessageEvent), channel(std::move(channelName)), message(std::move(bytes)),
          responder(std::move(answer)) {}
    QString channel;
    QByteArray message;
    BinaryResponder responder;
};

struct ReplyEvent : QEvent {
    ReplyEvent(quint64 id, QByteArray bytes) : QEvent(kReplyEvent), replyId(id), reply(std::move(bytes)) {}
    quint64 replyId;
    QByteArray reply;
};

}  // namespace

BinaryResponder::BinaryResponder(std::shared_ptr<Mailbox> sender, quint64 replyId)
    : sender_(std::move(sender)), replyId_(replyId) {}

BinaryResponder::BinaryResponder(BinaryResponder&& other) noexcept
    : sender_(std::move(other.sender_)), replyId_(other.replyId_), answered_(other.answered_) {
    // The moved-from responder counts as answered, so a late call on it is dropped with a warning.
    other.answered_ = true;
}

BinaryResponder& BinaryResponder::operator=(BinaryResponder&& other) noexcept {
    sender_ = std::move(other.sender_);
    replyId_ = other.replyId_;
    answered_ = other.answered_;
    other.answered_ = true;
    return *this;
}

void BinaryResponder::respond(const QByteArray& reply) {
    if (answered_) {
        qCWarning(lcEngine) << "a message was answered twice; the second answer is dropped";
        return;
    }
    answered_ = true;
    // Number 0 marks a message sent without a reply handler, and a default-made responder has no
    // sender; both post nothing.
    if (sender_ && replyId_ != 0) sender_->post(new ReplyEvent(replyId_, reply));
    sender_.reset();
}

BinaryMessenger::BinaryMessenger(QObject* parent) : QObject(parent), mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->owner = this;
}

BinaryMessenger::~BinaryMessenger() {
    {
        // The owner is cleared before the queue is emptied; in the other order another thread
        // could still post in between.
        std::lock_guard lock(mailbox_->mutex);
        mailbox_->owner = nullptr;
    }
    QCoreApplication::removePostedEvents(this);
}

void BinaryMessenger::link(BinaryMessenger& first, BinaryMessenger& second) {
    first.peer_ = second.mailbox_;
    second.peer_ = first.mailbox_;
}

void BinaryMessenger::send(const QString& channel, const QByteArray& message, ReplyHandler onReply) {
    // Returns before `onReply` is stored, so without a peer it is not called.
    if (!peer_) {
        qCWarning(lcEngine) << "message on" << channel << "dropped: the messenger has no other side";
        return;
    }
    quint64 replyId = 0;
    if (onReply) {
        // With `nextReplyId_` at 7, a message that wants a reply carries 7 and leaves 8 for the
        // next; one without a handler carries 0.
        replyId = nextReplyId_++;
        pendingReplies_.insert(replyId, std::move(onReply));
    }
    peer_->post(new MessageEvent(channel, message, BinaryResponder(mailbox_, replyId)));
}

void BinaryMessenger::setMessageHandler(const QString& channel, MessageHandler handler) {
    if (handler) {
        handlers_.insert(channel, std::move(handler));
    } else {
        handlers_.remove(channel);
    }
}

bool BinaryMessenger::event(QEvent* event) {
    if (event->type() == kMessageEvent) {
        auto* message = static_cast<MessageEvent*>(event);
        // The responder is moved out because Qt deletes the event, with what is left in it, after
        // delivery.
        deliverMessage(message->channel, message->message, std::move(message->responder));
        return true;
    }
    if (event->type() == kReplyEvent) {
        auto* reply = static_cast<ReplyEvent*>(event);
        deliverReply(reply->replyId, reply->reply);
        return true;
    }
    return QObject::event(event);
}

void BinaryMessenger::deliverMessage(const QString& channel, const QByteArray& message, BinaryResponder responder) {
    const auto found = handlers_.constFind(channel);
    if (found == handlers_.cend()) {
        responder.respond({});
        return;
    }
    // A copy, so that the handler may replace or remove itself.
    const MessageHandler handler = *found;
    try {
        handler(message, std::move(responder));
    } catch (const std::exception& error) {
        qCWarning(lcEngine) << "the handler of" << channel << "failed:" << error.what();
    }
}

void BinaryMessenger::deliverReply(quint64 replyId, const QByteArray& reply) {
    // `take` removes the entry before the handler runs and gives an empty handler for an unknown
    // number, which is then ignored.
    const ReplyHandler handler = pendingReplies_.take(replyId);
    if (!handler) return;
    try {
        handler(reply);
    } catch (const std::exception& error) {
        qCWarning(lcEngine) << "a reply handler failed:" << error.what();
    }
}

}  // namespace tl
