#pragma once

#include "app/core/view_model/view_model_error.h"

#include <QString>

#include <exception>

namespace tl {

// The application's error hook of the view-model framework: one error record, component "view_model",
// with the kind's name as the message and the error and its stack trace attached.
void logViewModelError(std::exception_ptr error, const QString& stackTrace, ErrorType type);

}  // namespace tl
