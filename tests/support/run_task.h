#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTest>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace tl::test {
namespace detail {

// The end of a task: its value (none for a task without one) or its exception.
template <typename T>
struct Settled {
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
};

// Awaits the task and keeps how it ended, so that its exception reaches the caller instead of ending a coroutine
// that nobody awaits.
template <typename T>
QCoro::Task<Settled<T>> settle(QCoro::Task<T> task) {
    Settled<T> settled;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            settled.value.emplace();
        } else {
            settled.value.emplace(co_await std::move(task));
        }
    } catch (...) {
        settled.error = std::current_exception();
    }
    co_return settled;
}

}  // namespace detail

// Runs the Qt event loop until the task finishes, then gives its value or rethrows its exception.
// Fails after `timeoutMs` so that a hung task ends the test instead of the run.
template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 30000) {
    QCoro::Task<detail::Settled<T>> settling = detail::settle(std::move(task));
    if (!QTest::qWaitFor([&settling] { return settling.isReady(); }, timeoutMs))
        throw std::runtime_error("task did not finish in time");
    detail::Settled<T> settled = QCoro::waitFor(settling);
    if (settled.error) std::rethrow_exception(settled.error);
    if constexpr (!std::is_void_v<T>) return std::move(*settled.value);
}

// Runs the event loop until `condition` holds or `timeoutMs` passes; gives whether it holds. Events posted before
// the condition is checked are delivered first, so none that was already queued is left for the caller.
template <typename Condition>
bool processEventsUntil(Condition condition, int timeoutMs = 30000) {
    return QTest::qWaitFor(
        [&condition] {
            QCoreApplication::sendPostedEvents();
            return condition();
        },
        timeoutMs);
}

}  // namespace tl::test
