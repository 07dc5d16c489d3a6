#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <QTest>

#include "tests/support/patience.h"

#include <exception>
#include <memory>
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
// Fails after `timeoutMs` so that a hung task ends the test with this message. The loop wakes for the
// task's own completion, so a finished task is given back without a polling delay.
template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = kPatienceMs) {
    struct State {
        std::optional<detail::Settled<T>> settled;
        QPointer<QEventLoop> loop;
    };
    auto state = std::make_shared<State>();
    auto watch = [](QCoro::Task<T> watched, std::shared_ptr<State> shared) -> QCoro::Task<void> {
        shared->settled.emplace(co_await detail::settle(std::move(watched)));
        if (shared->loop) shared->loop->quit();
    };
    QCoro::Task<void> watching = watch(std::move(task), state);
    if (!state->settled) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!state->settled) throw std::runtime_error("task did not finish in time");
    detail::Settled<T> settled = std::move(*state->settled);
    if (settled.error) std::rethrow_exception(settled.error);
    if constexpr (!std::is_void_v<T>) return std::move(*settled.value);
}

// Runs the event loop until `condition` holds or `timeoutMs` passes; gives whether it holds. Events posted before
// the condition is checked are delivered first, so none that was already queued is left for the caller.
template <typename Condition>
bool processEventsUntil(Condition condition, int timeoutMs = kPatienceMs) {
    return QTest::qWaitFor(
        [&condition] {
            QCoreApplication::sendPostedEvents();
            return condition();
        },
        timeoutMs);
}

}  // namespace tl::test
