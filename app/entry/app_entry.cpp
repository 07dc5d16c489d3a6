// The application library's entry point, run by the engine once the host's window and channels exist.
// It sets up the application core in start-up order; until the shell is built it shows an empty root view
// in the window titled "Brindel Glimmerhold".
#include "app/core/app_log.h"
#include "app/core/diagnostics/crash_reporting.h"
#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "app/core/view_model/log_view_model_error.h"
#include "app/core/view_model/view_model.h"
#include "engine/engine_context.h"

#include <QQuickItem>

namespace {

QCoro::Task<void> start(tl::EngineContext* context) {
    tl::installUncaughtErrorHooks();
    tl::AppLog::info(QStringLiteral("app"), QStringLiteral("launch"));
    tl::ViewModel::configure(tl::ViewModelConfig{false, tl::logViewModelError});
    co_await tl::startCrashReporting();
    context->view().setTitle(QStringLiteral("Brindel Glimmerhold"));
    context->view().setRootItem(new QQuickItem);
}

}  // namespace

extern "C" void tl_app_main(tl::EngineContext* context) { tl::runDetached(start(context)); }
