#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tl {

// A subscription to a BroadcastStream; cancelling it stops every later delivery, including values that
// were posted but not delivered yet.
class StreamSubscription {
public:
    StreamSubscription() = default;
    explicit StreamSubscription(std::shared_ptr<bool> active) : active_(std::move(active)) {}

    void cancel() {
        if (active_) *active_ = false;
    }
    bool isActive() const { return active_ && *active_; }

private:
    std::shared_ptr<bool> active_;
};

// A stream of values with any number of subscribers. Delivery is asynchronous: each subscriber of the
// moment a value is posted receives it from the event loop, after the posting code has returned. A value
// posted while nobody listens is lost. Lives on the thread whose event loop delivers it.
template <typename T>
class BroadcastStream {
public:
    using DataCallback = std::function<void(const T&)>;
    using ErrorCallback = std::function<void(std::exception_ptr error, const QString& stackTrace)>;

    BroadcastStream() = default;
    BroadcastStream(const BroadcastStream&) = delete;
    BroadcastStream& operator=(const BroadcastStream&) = delete;

    StreamSubscription listen(DataCallback onData, ErrorCallback onError = {}) {
        auto subscriber = std::make_shared<Subscriber>(
            Subscriber{std::make_shared<bool>(true), std::move(onData), std::move(onError)});
        subscribers_.push_back(subscriber);
        return StreamSubscription(subscriber->active);
    }

    void add(const T& value) {
        post([value](const Subscriber& subscriber) {
            if (subscriber.onData) subscriber.onData(value);
        });
    }

    void addError(std::exception_ptr error, const QString& stackTrace) {
        post([error, stackTrace](const Subscriber& subscriber) {
            if (subscriber.onError) subscriber.onError(error, stackTrace);
        });
    }

    // Ends the stream: later values are dropped. Closing again does nothing.
    void close() {
        closed_ = true;
        subscribers_.clear();
    }
    bool isClosed() const { return closed_; }

private:
    struct Subscriber {
        std::shared_ptr<bool> active;
        DataCallback onData;
        ErrorCallback onError;
    };

    template <typename Deliver>
    void post(Deliver deliver) {
        if (closed_) return;
        std::erase_if(subscribers_, [](const auto& subscriber) { return !*subscriber->active; });
        for (const auto& subscriber : subscribers_) {
            QMetaObject::invokeMethod(
                &context_,
                [subscriber, deliver] {
                    if (*subscriber->active) deliver(*subscriber);
                },
                Qt::QueuedConnection);
        }
    }

    QObject context_;  // deliveries still queued when the stream goes are dropped with it
    std::vector<std::shared_ptr<Subscriber>> subscribers_;
    bool closed_ = false;
};

}  // namespace tl
