#pragma once

#include "app/core/app_log.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace tl {

// An error that the toolkit caught and reports itself, for example one that escaped an event handler.
struct FrameworkErrorDetails {
    std::exception_ptr error;
    QString stack;
    // The part of the toolkit that caught the error.
    std::optional<QString> library;
};

using FrameworkErrorHandler = std::function<void(const FrameworkErrorDetails&)>;
// Gives true when the error counts as handled.
using PlatformErrorHandler = std::function<bool(const std::exception_ptr& error, const QString& stack)>;

// The process's two handler slots. The framework slot starts with the toolkit's own presentation on standard
// error; the platform slot starts empty.
namespace ErrorHandlers {
FrameworkErrorHandler framework();
void setFramework(FrameworkErrorHandler handler);
PlatformErrorHandler platform();
void setPlatform(PlatformErrorHandler handler);
}  // namespace ErrorHandlers

// The toolkit's own presentation of a framework error: the error and its stack on standard error.
void presentFrameworkError(const FrameworkErrorDetails& details);

// Hands a framework error to the framework slot.
void reportFrameworkError(const FrameworkErrorDetails& details);
// Hands an error that nothing else caught to the platform slot; unless the slot handles it, it is printed on
// standard error as unhandled.
void reportUncaughtError(const std::exception_ptr& error, const QString& stack);

// The component of framework errors in the log.
inline const QString kToolkitComponent = QStringLiteral("qt");
// The label under which errors caught in event delivery are reported.
inline const QString kEventDeliveryLibrary = QStringLiteral("event delivery");

// Puts `onFrameworkError` and `onPlatformError` in front of the handlers in the two slots; each passes the error
// on to the handler it replaced. Called once at start-up, before the first log record; errors that escape event
// handlers reach the framework slot once `installEventDeliveryHook` (app/diagnostics) has run too.
void installUncaughtErrorHooks();
// Logs the error under the toolkit's component with the "library" entry and the stack, then calls the replaced handler.
void onFrameworkError(const FrameworkErrorDetails& details);
// Logs the error under "uncaught" with the stack, then gives the replaced handler's answer, or false without one.
bool onPlatformError(const std::exception_ptr& error, const QString& stack);

// Runs a task that nobody awaits: when it fails, its error goes to `reportUncaughtError` instead of being lost.
template <typename T>
void runDetached(QCoro::Task<T> task) {
    [](QCoro::Task<T> detached) -> QCoro::Task<void> {
        try {
            co_await std::move(detached);
        } catch (...) {
            reportUncaughtError(std::current_exception(), stackTrace());
        }
    }(std::move(task));
}

}  // namespace tl
