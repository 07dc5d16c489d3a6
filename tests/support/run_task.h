#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <optional>
#include <stdexcept>
#include <utility>

namespace tl::test {

// Runs the Qt event loop until the task finishes, then gives its value or rethrows its exception.
// Fails after `timeoutMs` so that a hung task ends the test instead of the run.
template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 30000) {
    QEventLoop loop;
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    auto wrapper = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                value = true;
            } else {
                value.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = wrapper();
    if (!done) {
        QTimer::singleShot(timeoutMs, &loop, [&loop] { loop.exit(1); });
        if (!done && loop.exec() != 0 && !done) throw std::runtime_error("task did not finish in time");
    }
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// Runs the event loop until `condition` holds or `timeoutMs` passes; gives whether it holds.
template <typename Condition>
bool processEventsUntil(Condition condition, int timeoutMs = 30000) {
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    timeout.start(timeoutMs);
    while (!condition() && timeout.isActive())
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return condition();
}

}  // namespace tl::test
