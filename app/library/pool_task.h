#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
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
// into the pool's task.)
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

}  // namespace tl
