/*
 * Passes byte messages and replies between two linked messengers as closures queued on the
 * receiver's event loop. `send` files the reply handler under a number and queues `deliverMessage`
 * on the peer; the responder given to the handler later queues `deliverReply` on the sender with
 * that number. Mailboxes shared by messengers and responders stand in for raw pointers, their
 * mutex keeping a post from overlapping the owner's removal. Destruction closes the mailbox, then
 * runs the reply handlers still waiting.
 */
#include "engine/channel_messenger.h"

#include "engine/engine_log.h"
#include "engine/threads/thread_affinity.h"

#include <exception>
#include <mutex>

namespace tl {

// The address of one messenger that outlives it: posting to a messenger that is gone does nothing.
struct ChannelResponder::Mailbox {
    std::mutex mutex;
    ChannelMessenger* owner = nullptr;

    // Runs `work` with the messenger on its thread, later in its event loop; drops it when the
    // messenger is gone or goes before it runs.
    template <typename Work>
    void post(Work work) {
        // Stays locked until the call is queued, so the owner cannot go in between. `work` itself
        // runs later, without the lock.
        std::unique_lock lock(mutex);
        if (!owner) return;
        ChannelMessenger* messenger = owner;
        // The messenger is also the context object: Qt runs the closure on its thread and discards
        // it if the messenger is destroyed first.
        QMetaObject::invokeMethod(
            messenger, [messenger, work = std::move(work)]() mutable { work(*messenger); }, Qt::QueuedConnection);
    }
};

ChannelResponder::ChannelResponder(std::shared_ptr<Mailbox> sender, quint64 replyId)
    : sender_(std::move(sender)), replyId_(replyId) {}

ChannelResponder::ChannelResponder(ChannelResponder&& other) noexcept
    : sender_(std::move(other.sender_)), replyId_(other.replyId_), answered_(other.answered_) {
    other.answered_ = true;
}

ChannelResponder& ChannelResponder::operator=(ChannelResponder&& other) noexcept {
    // Overwriting a responder that was not yet answered leaves its message without an answer.
    sender_ = std::move(other.sender_);
    replyId_ = other.replyId_;
    answered_ = other.answered_;
    other.answered_ = true;
    return *this;
}

void ChannelResponder::respond(const QByteArray& reply) {
    if (answered_) {
        qCWarning(lcEngine) << "a message was answered twice; the second answer is dropped";
        return;
    }
    answered_ = true;
    if (sender_ && replyId_ != 0) {
        // Captures copies of the number and the reply, not `this`, since the responder may be gone
        // before the closure runs.
        sender_->post(
            [replyId = replyId_, reply](ChannelMessenger& messenger) { messenger.deliverReply(replyId, reply); });
    }
    sender_.reset();
}

ChannelMessenger::ChannelMessenger(QObject* parent) : QObject(parent), mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->owner = this;
}

// Closing the mailbox comes first, so nothing more is queued while the handlers run. The map is
// swapped for an empty one, so a handler that calls `send` here does not change the map being
// walked. Handlers whose message the receiver dropped unanswered are still in it and run too.
ChannelMessenger::~ChannelMessenger() {
    TL_ASSERT_THREAD(this);
    {
        std::lock_guard lock(mailbox_->mutex);
        mailbox_->owner = nullptr;
    }
    // No answer can reach this messenger any more: every message still waiting for one fails now.
    for (auto& [replyId, handler] : std::exchange(pendingReplies_, {})) runReplyHandler(handler, std::nullopt);
}

void ChannelMessenger::link(ChannelMessenger& first, ChannelMessenger& second) {
    // Each side shares the other's mailbox, so either may be destroyed first; later posts to it
    // then do nothing.
    first.peer_ = second.mailbox_;
    second.peer_ = first.mailbox_;
}

void ChannelMessenger::send(const QString& channel, const QByteArray& message, ReplyHandler onReply) {
    TL_ASSERT_THREAD(this);
    if (!peer_) {
        qCWarning(lcEngine) << "message on" << channel << "dropped: the messenger has no other side";
        return;
    }
    quint64 replyId = 0;
    if (onReply) {
        // Numbers start at 1, which leaves 0 to mean that no reply is wanted: the first message
        // with a handler carries 1, the next 2.
        replyId = nextReplyId_++;
        pendingReplies_.emplace(replyId, std::move(onReply));
    }
    // The closure owns the responder, so if it is discarded unrun the responder goes with it,
    // unanswered. It is mutable so that the responder can be moved on.
    peer_->post(
        [channel, message, responder = ChannelResponder(mailbox_, replyId)](ChannelMessenger& receiver) mutable {
            receiver.deliverMessage(channel, message, std::move(responder));
        });
}

void ChannelMessenger::setMessageHandler(const QString& channel, MessageHandler handler) {
    TL_ASSERT_THREAD(this);
    if (handler) {
        handlers_.insert(channel, std::move(handler));
    } else {
        handlers_.remove(channel);
    }
}

void ChannelMessenger::deliverMessage(const QString& channel, const QByteArray& message, ChannelResponder responder) {
    const auto found = handlers_.constFind(channel);
    if (found == handlers_.cend()) {
        responder.respond({});
        return;
    }
    // A copy, so that the handler may replace or remove itself.
    const MessageHandler handler = *found;
    try {
        // If the handler throws while it still holds the responder, the message stays unanswered.
        handler(message, std::move(responder));
    } catch (const std::exception& error) {
        qCWarning(lcEngine) << "the handler of" << channel << "failed:" << error.what();
    } catch (...) {
        qCWarning(lcEngine) << "the handler of" << channel << "failed";
    }
}

void ChannelMessenger::deliverReply(quint64 replyId, const QByteArray& reply) {
    const auto found = pendingReplies_.find(replyId);
    if (found == pendingReplies_.end()) return;
    // Taken out of the map before it runs, so the handler may send again and a repeated number
    // finds nothing.
    const ReplyHandler handler = std::move(found->second);
    pendingReplies_.erase(found);
    runReplyHandler(handler, reply);
}

// An empty optional means that no answer can come, while an empty byte array is a real reply.
// Exceptions of every type stop here because the destructor calls this too, and one leaving a
// destructor would end the program.
void ChannelMessenger::runReplyHandler(const ReplyHandler& handler, const std::optional<QByteArray>& reply) {
    try {
        handler(reply);
    } catch (const std::exception& error) {
        qCWarning(lcEngine) << "a reply handler failed:" << error.what();
    } catch (...) {
        qCWarning(lcEngine) << "a reply handler failed";
    }
}

}  // namespace tl
