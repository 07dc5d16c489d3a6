#include "engine/method_channel.h"

#include <coroutine>
#include <optional>

namespace tl {
namespace {

const QString kMalformed = QStringLiteral("malformed");

// Suspends a coroutine until the reply of one call arrives.
class ReplyAwaiter {
public:
    struct State {
        std::optional<MethodReply> reply;
        std::coroutine_handle<> waiter;
    };

    explicit ReplyAwaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}

    bool await_ready() const { return state_->reply.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) { state_->waiter = waiter; }
    MethodReply await_resume() { return std::move(*state_->reply); }

private:
    std::shared_ptr<State> state_;
};

}  // namespace

void MethodResult::success(const EncodableValue& value) { answer(MethodReply::success(value)); }

void MethodResult::error(const QString& code, const QString& message, const EncodableValue& details) {
    answer(MethodReply::error(code, message, details));
}

void MethodResult::notImplemented() { answer(MethodReply::notImplemented()); }

void MethodResult::answer(const MethodReply& reply) { responder_.respond(StandardMethodCodec::encodeReply(reply)); }

MethodCallException::MethodCallException(QString code, QString message, EncodableValue details)
    : std::runtime_error((code + QLatin1String(": ") + message).toStdString()), code_(std::move(code)),
      message_(std::move(message)), details_(std::move(details)) {}

MethodNotImplemented::MethodNotImplemented(QString channel, QString method)
    : std::runtime_error(QStringLiteral("no implementation of %1 on %2").arg(method, channel).toStdString()),
      channel_(std::move(channel)), method_(std::move(method)) {}

MethodChannel::MethodChannel(BinaryMessenger& messenger, QString name)
    : messenger_(messenger), name_(std::move(name)) {}

MethodChannel::~MethodChannel() {
    if (handlerInstalled_) messenger_.setMessageHandler(name_, {});
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    handlerInstalled_ = static_cast<bool>(handler);
    if (!handler) {
        messenger_.setMessageHandler(name_, {});
        return;
    }
    messenger_.setMessageHandler(name_,
                                 [handler = std::move(handler)](const QByteArray& message, BinaryResponder responder) {
                                     auto result = std::make_unique<MethodResult>(std::move(responder));
                                     std::optional<MethodCall> call = StandardMethodCodec::decodeMethodCall(message);
                                     if (!call) {
                                         result->error(kMalformed, QStringLiteral("malformed method call"));
                                         return;
                                     }
                                     handler(*call, std::move(result));
                                 });
}

void MethodChannel::invokeMethod(const QString& method, const EncodableValue& arguments, ReplyHandler onReply) {
    BinaryMessenger::ReplyHandler onBytes;
    if (onReply) {
        onBytes = [onReply = std::move(onReply)](const QByteArray& bytes) {
            std::optional<MethodReply> reply = StandardMethodCodec::decodeReply(bytes);
            onReply(reply ? *reply : MethodReply::error(kMalformed, QStringLiteral("malformed reply")));
        };
    }
    messenger_.send(name_, StandardMethodCodec::encodeMethodCall(MethodCall{method, arguments}), std::move(onBytes));
}

QCoro::Task<EncodableValue> MethodChannel::call(QString method, EncodableValue arguments) {
    // Everything this coroutine needs after its first suspension is copied here.
    const QString channel = name_;
    auto state = std::make_shared<ReplyAwaiter::State>();
    invokeMethod(method, arguments, [state](const MethodReply& reply) {
        state->reply = reply;
        if (state->waiter) std::exchange(state->waiter, {}).resume();
    });
    MethodReply reply = co_await ReplyAwaiter(state);
    switch (reply.kind) {
        case MethodReply::Kind::success:
            co_return std::move(reply.value);
        case MethodReply::Kind::error:
            throw MethodCallException(reply.code, reply.message, reply.details);
        case MethodReply::Kind::notImplemented:
            break;
    }
    throw MethodNotImplemented(channel, method);
}

}  // namespace tl
