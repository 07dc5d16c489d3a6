#pragma once

#include <QCoro/QCoroTask>

namespace tl {

class EngineContext;

// Starts the application in the engine's window, each step after the one before: the window's rules (its
// minimum size, its close held back for the quit routine), the error hooks, the "app" "launch" record, the
// view-model framework, crash reporting, the router and the root view, which starts the shared services.
QCoro::Task<void> startApplication(EngineContext* context);

// Makes the shell's view types known to QML under "Glimmerhold.Shell".
void registerShellTypes();

}  // namespace tl
