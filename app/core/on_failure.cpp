/*
 * Logs a failed clean-up as a warning that carries both errors, the one that came first as the
 * field "after".
 */
#include "app/core/on_failure.h"

#include "app/core/app_log.h"

namespace tl::detail {

void logFailedCleanup(const std::exception_ptr& failure, const std::exception_ptr& cleanupFailure) {
    AppLog::warning(QStringLiteral("app"), QStringLiteral("clean-up failed"),
                    {{QStringLiteral("after"), errorText(failure)}}, errorText(cleanupFailure));
}

}  // namespace tl::detail
