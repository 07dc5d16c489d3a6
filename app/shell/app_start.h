#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

namespace tl {

class EngineContext;

// Starts the application in the engine's window, each step after the one before: the window's rules (its
// minimum size, its close held back for the quit routine), the error hooks, the "app" "launch" record, the
// view-model framework, crash reporting, the router and the root view, which starts the shared services.
QCoro::Task<void> startApplication(EngineContext* context);

// Readies the program's QML module "Glimmerhold" for the views a program makes: its C++ types register
// themselves when a QML file first imports the module. Programs that make views call this first, so that the
// registration is linked into them also where the views' static library is not linked whole.
void registerViewTypes();

// The root view's QML file in the module.
QUrl rootViewUrl();

}  // namespace tl
