/*
 * Defines the engine's log category, enabled from info level upwards by default.
 */
#include "engine/engine_log.h"

namespace tl {

Q_LOGGING_CATEGORY(lcEngine, "tl.engine", QtInfoMsg)

}  // namespace tl
