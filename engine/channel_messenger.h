#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tl {

class ChannelMessenger;

// The way back for one received message. It answers at most once; later answers are ignored. It may
// be answered, moved and destroyed on any thread. Destroyed unanswered, it leaves the message
// without an answer: the sender's reply handler never runs.
class ChannelResponder {
public:
    ChannelResponder() = default;
    ChannelResponder(ChannelResponder&& other) noexcept;
    ChannelResponder& operator=(ChannelResponder&& other) noexcept;
    ChannelResponder(const ChannelResponder&) = delete;
    ChannelResponder& operator=(const ChannelResponder&) = delete;
    ~ChannelResponder() = default;

    // Sends `reply` back to the messenger that sent the message (an empty reply means "not
    // implemented"). Nothing happens when that messenger is gone or the message wanted no reply.
    void respond(const QByteArray& reply);

private:
    friend class ChannelMessenger;
    struct Mailbox;
    ChannelResponder(std::shared_ptr<Mailbox> sender, quint64 replyId);

    std::shared_ptr<Mailbox> sender_;
    quint64 replyId_ = 0;
    bool answered_ = false;
};

// One side of the engine's message link between the host and the application. A message sent on a
// channel reaches the handler that the other side installed for that channel, on the other side's
// thread, later in its event loop; a message for a channel without a handler is answered with an
// empty reply. Replies reach the sender's reply handler on the sender's thread, in its event loop.
// Messages and replies between two sides keep their order.
// `send`, `setMessageHandler` and destruction belong to the messenger's own thread.
class ChannelMessenger : public QObject {
    Q_OBJECT

public:
    // Runs with the answer, or with none when the answer can no longer arrive because this messenger
    // is being destroyed.
    using ReplyHandler = std::function<void(const std::optional<QByteArray>& reply)>;
    using MessageHandler = std::function<void(const QByteArray& message, ChannelResponder responder)>;

    explicit ChannelMessenger(QObject* parent = nullptr);
    // Runs the reply handler of every message still waiting for its answer, with none.
    ~ChannelMessenger() override;

    // Makes `first` and `second` each other's other side.
    static void link(ChannelMessenger& first, ChannelMessenger& second);

    // Sends `message` on `channel`. `onReply`, when given, runs once: with the answer, or with none
    // when this messenger is destroyed first. It never runs when the receiver drops the message
    // unanswered (its responder destroyed, or the receiving messenger gone with the message queued).
    void send(const QString& channel, const QByteArray& message, ReplyHandler onReply = {});
    // Installs the handler of messages that arrive on `channel`, replacing an earlier one; an empty
    // handler removes it, so that later messages are answered as having no handler.
    void setMessageHandler(const QString& channel, MessageHandler handler);

private:
    using Mailbox = ChannelResponder::Mailbox;
    friend class ChannelResponder;

    void deliverMessage(const QString& channel, const QByteArray& message, ChannelResponder responder);
    void deliverReply(quint64 replyId, const QByteArray& reply);
    static void runReplyHandler(const ReplyHandler& handler, const std::optional<QByteArray>& reply);

    std::shared_ptr<Mailbox> mailbox_;
    std::shared_ptr<Mailbox> peer_;
    QHash<QString, MessageHandler> handlers_;
    std::map<quint64, ReplyHandler> pendingReplies_;  // in sending order
    quint64 nextReplyId_ = 1;
};

}  // namespace tl
