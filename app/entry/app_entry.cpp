// The application library's entry point, run by the engine once the host's window and channels exist.
#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "app/shell/app_start.h"
#include "engine/engine_context.h"

extern "C" void tl_start_application(tl::EngineContext* context) { tl::runDetached(tl::startApplication(context)); }
