/*
 * Defines the runner's logging category with info as its default threshold.
 */
#include "runner/runner_log.h"

namespace tl {

Q_LOGGING_CATEGORY(lcRunner, "tl.runner", QtInfoMsg)

}  // namespace tl
