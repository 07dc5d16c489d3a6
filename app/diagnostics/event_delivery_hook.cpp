/*
 * Installs a handler that turns an event error into a framework error report, with a stack trace
 * taken there.
 */
#include "app/diagnostics/event_delivery_hook.h"

#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "engine/engine_application.h"

namespace tl {

void installEventDeliveryHook() {
    EngineApplication::setEventErrorHandler([](const std::exception_ptr& error) {
        reportFrameworkError({error, stackTrace(), kEventDeliveryLibrary});
    });
}

}  // namespace tl
