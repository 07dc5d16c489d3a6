#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace tl {
namespace detail {

// Logs a clean-up that failed after `failure`, the error that called for it; the clean-up's error goes no
// further.
void logFailedCleanup(const std::exception_ptr& failure, const std::exception_ptr& cleanupFailure);

// Runs the clean-up: a function that gives nothing, or something to await.
template <typename Cleanup>
QCoro::Task<void> runCleanup(Cleanup& cleanup) {
    if constexpr (std::is_void_v<std::invoke_result_t<Cleanup&>>)
        std::invoke(cleanup);
    else
        co_await std::invoke(cleanup);
}

// Runs the clean-up after `failure` and logs its own failure.
template <typename Cleanup>
QCoro::Task<void> cleanUpAfter(Cleanup& cleanup, std::exception_ptr failure) {
    try {
        co_await runCleanup(cleanup);
    } catch (...) {
        logFailedCleanup(failure, std::current_exception());
    }
}

}  // namespace detail

// Awaits `work`; when it fails, runs `cleanup` (a function that gives nothing, or something to await, such as a
// task) and then rethrows the work's exception. A clean-up that fails itself is logged, and the work's exception
// still goes on: `co_await onFailure(copy(), [&] { return removeCopy(); });`.
//
// A clean-up written inside the co_await expression captures by reference only: GCC 12 may destroy a temporary
// of a co_await expression twice, which a lambda holding values does not survive. One that holds values is handed
// over in a statement of its own (`QCoro::Task<void> copying = onFailure(...); co_await std::move(copying);`).
template <typename T, typename Cleanup>
QCoro::Task<T> onFailure(QCoro::Task<T> work, Cleanup cleanup) {
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            co_return;
        } else {
            co_return co_await std::move(work);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await detail::cleanUpAfter(cleanup, failure);
    std::rethrow_exception(failure);
}

// Awaits `work`, then runs `cleanup` whether the work succeeded or failed; the work's value or exception goes on.
// A clean-up that fails after the work succeeded fails the whole; one that fails after the work failed is logged,
// and the work's exception goes on.
template <typename T, typename Cleanup>
QCoro::Task<T> onExit(QCoro::Task<T> work, Cleanup cleanup) {
    if constexpr (std::is_void_v<T>) {
        co_await onFailure(std::move(work), std::ref(cleanup));
        co_await detail::runCleanup(cleanup);
    } else {
        T value = co_await onFailure(std::move(work), std::ref(cleanup));
        co_await detail::runCleanup(cleanup);
        co_return std::move(value);
    }
}

}  // namespace tl
