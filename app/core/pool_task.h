#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tl {
namespace detail {

// What a body run on the thread pool gave: its value (true for a body without one) or its exception.
template <typename T>
struct PoolOutcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<T> awaitOutcome(QFuture<PoolOutcome<T>> future) {
    PoolOutcome<T> outcome = co_await future;
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*outcome.value);
}

}  // namespace detail

// Runs a blocking body on the thread pool and gives its value to the awaiting coroutine; an exception the
// body throws reaches the coroutine as it was thrown. (Not a coroutine itself: the body is moved straight
// into the pool's task.) The one way to hand blocking work to the pool and await it.
template <typename Body>
QCoro::Task<std::invoke_result_t<Body&>> onThreadPool(Body body) {
    using T = std::invoke_result_t<Body&>;
    QFuture<detail::PoolOutcome<T>> future = QtConcurrent::run([body = std::move(body)]() mutable {
        detail::PoolOutcome<T> outcome;
        try {
            if constexpr (std::is_void_v<T>) {
                body();
                outcome.value.emplace(true);
            } else {
                outcome.value.emplace(body());
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    return detail::awaitOutcome<T>(std::move(future));
}

// Runs blocking work on the thread pool one item after the other, in the order queued, so that work that must
// not overlap (the writes of one file, say) never holds more than one pool thread. Made with make_shared;
// queued work keeps the queue alive until it has run.
class SerialPoolQueue : public std::enable_shared_from_this<SerialPoolQueue> {
public:
    // Queues the work; the future finishes once it has run. An exception that escapes the work finishes the
    // future with it, so awaiting the future rethrows it (as onThreadPool does); the work queued after it
    // runs all the same. Whoever queues work that may throw awaits the future.
    QFuture<void> run(std::function<void()> work) {
        QPromise<void> promise;
        QFuture<void> done = promise.future();
        const std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back({std::move(work), std::move(promise)});
        if (!running_) {
            running_ = true;
            QThreadPool::globalInstance()->start([self = shared_from_this()] { self->drain(); });
        }
        return done;
    }

private:
    struct Item {
        std::function<void()> work;
        QPromise<void> done;
    };

    void drain() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (queue_.empty()) {
                running_ = false;
                return;
            }
            Item item = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            item.done.start();
            try {
                item.work();
            } catch (...) {
                item.done.setException(std::current_exception());
            }
            item.done.finish();
        }
    }

    std::mutex mutex_;
    std::deque<Item> queue_;
    bool running_ = false;
};

}  // namespace tl
