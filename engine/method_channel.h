#pragma once

#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/standard_method_codec.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace tl {

// The reply object of one received method call: answered once with success, an error or "not
// implemented"; later answers are ignored. Destroyed unanswered, the call stays unanswered.
// Like BinaryResponder it may be answered on any thread; the answer reaches the caller on its own.
class MethodResult {
public:
    explicit MethodResult(BinaryResponder responder) : responder_(std::move(responder)) {}

    void success(const EncodableValue& value = {});
    void error(const QString& code, const QString& message, const EncodableValue& details = {});
    void notImplemented();

private:
    void answer(const MethodReply& reply);

    BinaryResponder responder_;
};

// An error answer of a method call, as `MethodChannel::call` reports it.
class MethodCallException : public std::runtime_error {
public:
    MethodCallException(QString code, QString message, EncodableValue details = {});

    const QString& code() const { return code_; }
    const QString& message() const { return message_; }
    const EncodableValue& details() const { return details_; }

private:
    QString code_;
    QString message_;
    EncodableValue details_;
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
    using MethodCallHandler = std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;
    using ReplyHandler = std::function<void(const MethodReply& reply)>;

    MethodChannel(BinaryMessenger& messenger, QString name);
    ~MethodChannel();
    MethodChannel(const MethodChannel&) = delete;
    MethodChannel& operator=(const MethodChannel&) = delete;

    const QString& name() const { return name_; }

    // Installs the handler of calls from the other side; an empty handler removes it (later calls
    // are then answered as calls without a handler: "not implemented"). A call whose bytes are not a
    // well-formed call is answered with the error ("malformed", "malformed method call").
    void setMethodCallHandler(MethodCallHandler handler);

    // Calls `method` on the other side. `onReply`, when given, runs with the answer on this thread; an
    // answer that is not well-formed arrives as the error ("malformed", "malformed reply").
    void invokeMethod(const QString& method, const EncodableValue& arguments = {}, ReplyHandler onReply = {});

    // Calls `method` and completes with the success value; throws MethodCallException for an error
    // answer and MethodNotImplemented for "not implemented". A call that is never answered never
    // completes.
    QCoro::Task<EncodableValue> call(QString method, EncodableValue arguments = {});

private:
    BinaryMessenger& messenger_;
    QString name_;
    bool handlerInstalled_ = false;
};

}  // namespace tl
