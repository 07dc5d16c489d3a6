/*
 * Puts a catch around Qt's event delivery and routes what it catches to one process-wide handler,
 * or to standard error when none is set.
 */
#include "engine/engine_application.h"

#include "engine/threads/thread_affinity.h"

#include <cstdio>

namespace tl {
namespace {

EngineApplication::EventErrorHandler& eventErrorHandler() {
    // Built on first use, so it can be set before the application object exists.
    static EngineApplication::EventErrorHandler handler;
    return handler;
}

void printEventError(const std::exception_ptr& error) {
    try {
        // Rethrowing is the way to get the type back from an exception_ptr, and with it the what()
        // text.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error caught in event delivery: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Error caught in event delivery\n");
    }
}

}  // namespace

void EngineApplication::setEventErrorHandler(EventErrorHandler handler) {
    TL_ASSERT_MAIN_THREAD();
    eventErrorHandler() = std::move(handler);
}

bool EngineApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QGuiApplication::notify(receiver, event);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (const EventErrorHandler& handler = eventErrorHandler()) {
            handler(error);
        } else {
            printEventError(error);
        }
        // The receiver did not finish, so the event is reported as not handled.
        return false;
    }
}

}  // namespace tl
