/*
 * Forwards framework errors to the application log, turning the exception into text with errorText
 * first.
 */
#include "app/core/view_model/log_view_model_error.h"

#include "app/core/app_log.h"

namespace tl {

void logViewModelError(std::exception_ptr error, const QString& stackTrace, ErrorType type) {
    AppLog::error(QStringLiteral("view_model"), errorTypeName(type), {}, errorText(error), stackTrace);
}

}  // namespace tl
