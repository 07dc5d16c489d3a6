#pragma once

#include "app/core/diagnostics/crash_client.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace tl {

// The crash-report address this build carries; empty when the build has none.
QString builtInCrashReportAddress();

// Keeps the trimmed address for the run and starts crash reporting when there is one. Start-up waits for it
// and goes on whether reporting started or not.
QCoro::Task<void> startCrashReporting(QString address = builtInCrashReportAddress());
// Starts the client once: nothing happens without an address or when it already runs; otherwise logs
// "crash" "reporting on", or the warning "reporting failed to start" with the error.
QCoro::Task<void> enableCrashReporting();
// True when the kept address is not empty.
bool isCrashReportingConfigured();
// Fills the client's options: the kept address, the environment "release" and the scrubbing before-send hook.
void configureCrashOptions(CrashOptions& options);

}  // namespace tl
