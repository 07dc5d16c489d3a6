/*
 * Turns an exception of any type thrown during event delivery into a report and the answer false,
 * as for an event that was not handled.
 */
#include "app/core/diagnostics/guarded_application.h"

#include "app/core/app_log.h"
#include "app/core/diagnostics/uncaught_error_hooks.h"

namespace tl {

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QGuiApplication::notify(receiver, event);
    } catch (...) {
        reportFrameworkError({std::current_exception(), stackTrace(), kEventDeliveryLibrary});
        return false;
    }
}

}  // namespace tl
