#pragma once

#include "engine/channel_messenger.h"
#include "engine/channel_value.h"
#include "engine/standard_method_codec.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

namespace tl {

// The reply object of one received method call: answered once with success, an error or "not
// implemented"; later answers are ignored. Destroyed unanswered, the call stays unanswered, unless
// the handler that had it failed with an exception (see MethodChannel::setMethodCallHandler).
// Like ChannelResponder it may be answered on any thread; the answer reaches the caller on its own.
class CallResult {
public:
    explicit CallResult(ChannelResponder responder);

    void success(const ChannelValue& value = {});
    void error(const QString& code, const QString& message, const ChannelValue& details = {});
    void notImplemented();

private:
    friend class MethodChannel;
    struct Answer;

    void answer(const MethodReply& reply);

    std::shared_ptr<Answer> answer_;
};

// An error answer of a method call, as `MethodChannel::call` reports it.
class MethodCallException : public std::runtime_error {
public:
    MethodCallException(QString code, QString message, ChannelValue details = {});

    const QString& code() const { return code_; }
    const QString& message() const { return message_; }
    const ChannelValue& details() const { return details_; }

private:
    QString code_;
    QString message_;
    ChannelValue details_;
};

// The other side has no such method, or no handler for the channel at all.
class MethodNotImplemented : public std::runtime_error {
public:
    MethodNotImplemented(QString channel, QString method);

    const QString& channel() const { return channel_; }
    const QString& method() const { return method_; }

private:
    QString channel_;
    QString method_;
};

// A named channel of method calls on a messenger, with the standard method codec.
// One object per channel name installs the handler; destroying that object removes it.
class MethodChannel {
public:
    using MethodCallHandler = std::function<void(const MethodCall& call, std::unique_ptr<CallResult> result)>;
    using ReplyHandler = std::function<void(const MethodReply& reply)>;

    // `messenger` must outlive the channel object; both belong to one thread.
    MethodChannel(ChannelMessenger& messenger, QString name);
    // Removes the handler this object installed, and fails every call made through it that still
    // waits for its answer with the error ("closed", ...), from here.
    ~MethodChannel();
    MethodChannel(const MethodChannel&) = delete;
    MethodChannel& operator=(const MethodChannel&) = delete;

    const QString& name() const { return name_; }

    // Installs the handler of calls from the other side; an empty handler removes it (later calls
    // are then answered as calls without a handler: "not implemented"). A call whose bytes are not a
    // well-formed call is answered with the error ("malformed", "malformed method call"), or with
    // ("malformed", "... nests lists and maps deeper than ... levels"). A handler that throws is
    // answered with the error ("failed", the exception's text) unless it had answered already.
    void setMethodCallHandler(MethodCallHandler handler);

    // Calls `method` on the other side. `onReply`, when given, runs with the answer on this thread; an
    // answer that is not well-formed arrives as an error "malformed" as above. A call whose answer can
    // no longer come, because this object or the messenger goes away first, ends with the error
    // ("closed", "the channel closed before the call was answered").
    void invokeMethod(const QString& method, const ChannelValue& arguments = {}, ReplyHandler onReply = {});

    // Calls `method` and completes with the success value; throws MethodCallException for an error
    // answer (also "closed" and "malformed", as above) and MethodNotImplemented for "not implemented".
    // A call that the other side leaves unanswered never completes.
    QCoro::Task<ChannelValue> call(QString method, ChannelValue arguments = {});

private:
    // The reply handlers of this object's calls that wait for their answers, in calling order. Shared
    // with the messenger's reply handlers, which find it gone once this object is.
    struct PendingCalls {
        std::map<quint64, ReplyHandler> calls;
        quint64 nextId = 1;
    };

    ChannelMessenger& messenger_;
    QString name_;
    bool handlerInstalled_ = false;
    std::shared_ptr<PendingCalls> pending_;
};

}  // namespace tl
