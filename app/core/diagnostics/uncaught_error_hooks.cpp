/*
 * Routes errors through two replaceable handler slots and chains the logging hooks in front of
 * what the slots held. A report function copies the handler out of its slot and calls it; once
 * installed, the hook logs the error and passes it to the handler it replaced. The slots and the
 * replaced handlers share one mutex, which is held only while they are read or changed, not while
 * a handler runs.
 */
#include "app/core/diagnostics/uncaught_error_hooks.h"

#include <cstdio>
#include <mutex>

namespace tl {
namespace {

struct Slots {
    std::mutex mutex;
    FrameworkErrorHandler framework = presentFrameworkError;
    PlatformErrorHandler platform;
    // The handlers that the hooks replaced.
    FrameworkErrorHandler replacedFramework;
    PlatformErrorHandler replacedPlatform;
};

// Built on first use, so handlers can be set during static initialisation.
Slots& registry() {
    static Slots instance;
    return instance;
}

// Returns a copy, so the lock is gone before the caller runs the handler; a handler may therefore
// set a slot itself without deadlock.
template <typename Handler>
Handler read(Handler Slots::*field) {
    std::lock_guard lock(registry().mutex);
    return registry().*field;
}

template <typename Handler>
void write(Handler Slots::*field, Handler handler) {
    std::lock_guard lock(registry().mutex);
    registry().*field = std::move(handler);
}

void printError(const char* heading, const std::exception_ptr& error, const QString& stack) {
    std::fprintf(stderr, "%s: %s\n%s\n", heading, errorText(error).toLocal8Bit().constData(),
                 stack.toLocal8Bit().constData());
}

}  // namespace

namespace ErrorHandlers {
FrameworkErrorHandler framework() { return read(&Slots::framework); }
void setFramework(FrameworkErrorHandler handler) { write(&Slots::framework, std::move(handler)); }
PlatformErrorHandler platform() { return read(&Slots::platform); }
void setPlatform(PlatformErrorHandler handler) { write(&Slots::platform, std::move(handler)); }
}  // namespace ErrorHandlers

void presentFrameworkError(const FrameworkErrorDetails& details) {
    const QByteArray heading =
        "Error caught by " + details.library.value_or(QStringLiteral("the toolkit")).toLocal8Bit();
    printError(heading.constData(), details.error, details.stack);
}

void reportFrameworkError(const FrameworkErrorDetails& details) {
    // With an empty slot the error is dropped without output.
    if (const FrameworkErrorHandler handler = ErrorHandlers::framework()) handler(details);
}

void reportUncaughtError(const std::exception_ptr& error, const QString& stack) {
    const PlatformErrorHandler handler = ErrorHandlers::platform();
    if (!handler || !handler(error, stack)) printError("Unhandled error", error, stack);
}

void installUncaughtErrorHooks() {
    // Both slots change under one lock. The fields are exchanged directly because write() would
    // lock the same non-recursive mutex again.
    std::lock_guard lock(registry().mutex);
    Slots& s = registry();
    // Must run once only: a second run would store the hook as its own predecessor, and it would
    // then call itself without end.
    s.replacedFramework = std::exchange(s.framework, onFrameworkError);
    s.replacedPlatform = std::exchange(s.platform, onPlatformError);
}

void onFrameworkError(const FrameworkErrorDetails& details) {
    LogData data;
    if (details.library) data.emplace_back(QStringLiteral("library"), *details.library);
    AppLog::error(kToolkitComponent, errorText(details.error), data, std::nullopt, details.stack);
    if (const FrameworkErrorHandler replaced = read(&Slots::replacedFramework)) replaced(details);
}

bool onPlatformError(const std::exception_ptr& error, const QString& stack) {
    AppLog::error(QStringLiteral("uncaught"), errorText(error), {}, std::nullopt, stack);
    const PlatformErrorHandler replaced = read(&Slots::replacedPlatform);
    // False makes reportUncaughtError print the error as well, so with no earlier handler it
    // appears both in the log and on standard error.
    return replaced ? replaced(error, stack) : false;
}

}  // namespace tl
