/*
 * Carries method calls over a messenger of bytes, in both directions. An outgoing call is filed
 * under a number in pending_ and sent; the messenger's reply callback takes the entry out again
 * and runs its handler with the decoded reply, and call() wraps that round trip in a coroutine. An
 * incoming call is decoded and given to the installed handler with a CallResult, while the channel
 * keeps the shared Answer to report a handler that throws. The destructor, setMethodCallHandler
 * and invokeMethod assert the messenger's thread; an Answer has its own mutex, so that answers may
 * come from other threads.
 */
#include "engine/method_channel.h"

#include "engine/engine_log.h"
#include "engine/threads/thread_affinity.h"

#include <coroutine>
#include <exception>
#include <mutex>
#include <optional>

namespace tl {
namespace {

const QString kMalformed = QStringLiteral("malformed");

MethodReply malformed(const QString& what, StandardCodec::DecodeError error) {
    if (error == StandardCodec::DecodeError::tooDeep) {
        return MethodReply::error(
            kMalformed,
            QStringLiteral("%1 nests lists and maps deeper than %2 levels").arg(what).arg(ChannelValue::kMaxNesting));
    }
    return MethodReply::error(kMalformed, QStringLiteral("malformed %1").arg(what));
}

MethodReply closed() {
    return MethodReply::error(QStringLiteral("closed"),
                              QStringLiteral("the channel closed before the call was answered"));
}

// Suspends a coroutine until the reply of one call arrives.
class ReplyAwaiter {
public:
    struct State {
        // Empty until the answer is in; await_ready takes its presence as the sign that no
        // suspension is needed.
        std::optional<MethodReply> reply;
        // Null unless the coroutine is suspended, which is how the reply callback knows whether
        // there is anyone to resume.
        std::coroutine_handle<> waiter;
    };

    explicit ReplyAwaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // A reply that came before the co_await, for instance during the send itself, must not suspend
    // the coroutine: nobody would resume it.
    bool await_ready() const { return state_->reply.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) { state_->waiter = waiter; }
    // The reply is set on both ways here: await_ready saw it, or the callback stored it before
    // resuming. It is moved out, so one state serves one await.
    MethodReply await_resume() { return std::move(*state_->reply); }

private:
    // Held by the reply callback too, so the state lives until the last of the two is done with
    // it.
    std::shared_ptr<State> state_;
};

}  // namespace

// The one answer of a call, shared by its CallResult and the channel that delivered the call, which
// answers for a handler that failed.
struct CallResult::Answer {
    std::mutex mutex;
    ChannelResponder responder;
    bool answered = false;

    // False when the call had its answer already.
    bool give(const MethodReply& reply) {
        // Encoding needs nothing that the mutex guards, so it is done before the lock is taken.
        const QByteArray bytes = StandardMethodCodec::encodeReply(reply);
        std::lock_guard lock(mutex);
        if (answered) return false;
        // Set under the same lock as the test, so that of two threads answering at once exactly
        // one reaches the responder.
        answered = true;
        responder.respond(bytes);
        return true;
    }
};

CallResult::CallResult(ChannelResponder responder) : answer_(std::make_shared<Answer>()) {
    answer_->responder = std::move(responder);
}

void CallResult::success(const ChannelValue& value) { answer(MethodReply::success(value)); }

void CallResult::error(const QString& code, const QString& message, const ChannelValue& details) {
    answer(MethodReply::error(code, message, details));
}

void CallResult::notImplemented() { answer(MethodReply::notImplemented()); }

void CallResult::answer(const MethodReply& reply) {
    if (!answer_->give(reply)) qCWarning(lcEngine) << "a method call was answered twice; the second answer is dropped";
}

// The base class is initialised first, so the text is built from code and message before they are
// moved into the members. what() reads, for example, "closed: the channel closed before the call
// was answered".
MethodCallException::MethodCallException(QString code, QString message, ChannelValue details)
    : std::runtime_error((code + QLatin1String(": ") + message).toStdString()), code_(std::move(code)),
      message_(std::move(message)), details_(std::move(details)) {}

// Both names go into one arg() call, which fills the places in a single pass: a "%2" inside a
// method name stays as it is.
MethodNotImplemented::MethodNotImplemented(QString channel, QString method)
    : std::runtime_error(QStringLiteral("no implementation of %1 on %2").arg(method, channel).toStdString()),
      channel_(std::move(channel)), method_(std::move(method)) {}

MethodChannel::MethodChannel(ChannelMessenger& messenger, QString name)
    : messenger_(messenger), name_(std::move(name)), pending_(std::make_shared<PendingCalls>()) {}

MethodChannel::~MethodChannel() {
    TL_ASSERT_THREAD(&messenger_);
    // Only an object that has a handler installed clears the name; one used just for calling
    // leaves the handler of another object with the same name in place.
    if (handlerInstalled_) messenger_.setMessageHandler(name_, {});
    // Their answers would find no channel: the calls fail now, in the order they were made.
    for (auto& [id, onReply] : std::exchange(pending_->calls, {})) {
        // An exception that left the destructor would end the program, and the calls after the
        // failing one would get no answer.
        try {
            onReply(closed());
        } catch (const std::exception& error) {
            qCWarning(lcEngine) << "a reply handler of" << name_ << "failed:" << error.what();
        } catch (...) {
            qCWarning(lcEngine) << "a reply handler of" << name_ << "failed";
        }
    }
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    TL_ASSERT_THREAD(&messenger_);
    // Noted here because the handler is moved into the lambda below and is no longer usable
    // afterwards.
    handlerInstalled_ = static_cast<bool>(handler);
    if (!handler) {
        messenger_.setMessageHandler(name_, {});
        return;
    }
    // The lambda owns the handler and a copy of the name and does not capture this.
    messenger_.setMessageHandler(
        name_, [name = name_, handler = std::move(handler)](const QByteArray& message, ChannelResponder responder) {
            auto result = std::make_unique<CallResult>(std::move(responder));
            // Taken before result moves to the handler: the handler may destroy its CallResult
            // while failing, and the answer must still be reachable below.
            const std::shared_ptr<CallResult::Answer> answer = result->answer_;
            StandardCodec::DecodeError decodeError{};
            std::optional<MethodCall> call = StandardMethodCodec::decodeMethodCall(message, &decodeError);
            if (!call) {
                answer->give(malformed(QStringLiteral("method call"), decodeError));
                return;
            }
            // A handler that fails before it has answered answers with its failure, so that the caller
            // does not wait for ever.
            QString failure;
            try {
                handler(*call, std::move(result));
                // A plain return does not mean that the call is answered; the handler may keep the
                // result and answer later.
                return;
            } catch (const std::exception& error) {
                failure = QString::fromLocal8Bit(error.what());
            } catch (...) {
                failure = QStringLiteral("unknown exception");
            }
            qCWarning(lcEngine).noquote() << "the handler of" << call->method << "on" << name << "failed:" << failure;
            // When the handler answered before it threw, give() returns false and this reply is
            // dropped; the failure has still been logged.
            answer->give(MethodReply::error(QStringLiteral("failed"), failure));
        });
}

void MethodChannel::invokeMethod(const QString& method, const ChannelValue& arguments, ReplyHandler onReply) {
    TL_ASSERT_THREAD(&messenger_);
    ChannelMessenger::ReplyHandler onBytes;
    if (onReply) {
        const quint64 id = pending_->nextId++;
        // Filed before the send, so that a reply arriving during the send finds its entry. Rising
        // ids make the map's order the calling order.
        pending_->calls.emplace(id, std::move(onReply));
        // The weak pointer lets the pending calls go with the channel, even if the messenger holds
        // this callback longer.
        onBytes = [pending = std::weak_ptr(pending_), id](const std::optional<QByteArray>& bytes) {
            // A channel that is gone has failed this call already.
            const std::shared_ptr<PendingCalls> calls = pending.lock();
            if (!calls) return;
            const auto found = calls->calls.find(id);
            // The entry is gone when the destructor has taken the map but the shared calls still
            // exist, or when this reply was delivered before.
            if (found == calls->calls.end()) return;
            // Moved out and erased before it runs, so that the handler may make new calls or
            // destroy the channel without touching an entry in use.
            const ReplyHandler handler = std::move(found->second);
            calls->calls.erase(found);
            // No bytes object means that no answer can come. An empty one is an answer and decodes
            // to "not implemented".
            if (!bytes) {
                handler(closed());
                return;
            }
            StandardCodec::DecodeError decodeError{};
            std::optional<MethodReply> reply = StandardMethodCodec::decodeReply(*bytes, &decodeError);
            handler(reply ? *reply : malformed(QStringLiteral("reply"), decodeError));
        };
    }
    messenger_.send(name_, StandardMethodCodec::encodeMethodCall(MethodCall{method, arguments}), std::move(onBytes));
}

QCoro::Task<ChannelValue> MethodChannel::call(QString method, ChannelValue arguments) {
    // Everything this coroutine needs after its first suspension is copied here.
    const QString channel = name_;
    auto state = std::make_shared<ReplyAwaiter::State>();
    invokeMethod(method, arguments, [state](const MethodReply& reply) {
        state->reply = reply;
        // The handle is cleared before the resume, because the coroutine may run to its end inside
        // it.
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
