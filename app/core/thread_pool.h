#pragma once

// Blocking work run on Qt's global thread pool and awaited from the caller's loop.
//
// Both hand-offs are told to ThreadSanitizer (engine/threads/thread_handoff.h): a pool thread takes a task over from the
// thread that started it under the pool's own lock, and the caller reads the outcome once the task's promise has
// ended; Qt orders both, but the sanitizer sees neither inside Qt. The outcome travels in state of its own (not in
// the future's result store, whose last holder, counted inside Qt, frees it on either thread).

#include "engine/threads/thread_handoff.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QRunnable>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tl {
namespace detail {

// Work run once by a pool thread, which takes over what the starting thread wrote before it started it.
template <typename Work>
class HandedOverRunnable final : public QRunnable {
public:
    explicit HandedOverRunnable(Work work) : work_(std::move(work)) {}

    void run() override {
        takeOver(this);
        work_();
    }

private:
    Work work_;
};

// What a body run on the thread pool gave: its value (true for a body without one) or its exception.
template <typename T>
struct PoolOutcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<T> awaitOutcome(QFuture<void> ended, std::shared_ptr<PoolOutcome<T>> outcome) {
    co_await ended;
    takeOver(outcome.get());
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*outcome->value);
}

}  // namespace detail

// Starts `work` (a function object, called once) on Qt's global thread pool.
template <typename Work>
void startOnThreadPool(Work work) {
    auto* runnable = new detail::HandedOverRunnable<Work>(std::move(work));
    handOver(runnable);
    QThreadPool::globalInstance()->start(runnable);
}

// Runs a blocking body on the thread pool and gives its value to the awaiting coroutine; an exception the body
// throws reaches the coroutine as it was thrown. The work starts at the call. (Not a coroutine itself: the body is
// moved straight into the pool's task.)
template <typename Body>
QCoro::Task<std::invoke_result_t<Body&>> onThreadPool(Body body) {
    using T = std::invoke_result_t<Body&>;
    auto outcome = std::make_shared<detail::PoolOutcome<T>>();
    auto ended = std::make_shared<QPromise<void>>();
    QFuture<void> future = ended->future();
    ended->start();
    startOnThreadPool([body = std::move(body), outcome, ended]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                body();
                outcome->value.emplace(true);
            } else {
                outcome->value.emplace(body());
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        handOver(outcome.get());
        ended->finish();
    });
    return detail::awaitOutcome<T>(std::move(future), std::move(outcome));
}

}  // namespace tl
