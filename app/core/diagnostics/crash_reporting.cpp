/*
 * Keeps one crash-report address for the process and starts the crash client with it. Starting
 * stores the address first, because enabling, the configured check and the client's options all
 * read it back from that one place. The scrubbing hook goes in with the same options, so it is set
 * whenever the client is started from here.
 */
#include "app/core/diagnostics/crash_reporting.h"

#include "app/core/app_log.h"
#include "app/core/diagnostics/crash_scrubbing.h"

#ifndef TL_CRASH_REPORT_ADDRESS
#define TL_CRASH_REPORT_ADDRESS ""
#endif

namespace tl {
namespace {

// Touched only from the UI thread.
QString& keptAddress() {
    static QString address;
    return address;
}

}  // namespace

QString builtInCrashReportAddress() { return QStringLiteral(TL_CRASH_REPORT_ADDRESS); }

QCoro::Task<void> startCrashReporting(QString address) {
    keptAddress() = address.trimmed();
    co_await enableCrashReporting();
}

QCoro::Task<void> enableCrashReporting() {
    if (!isCrashReportingConfigured() || CrashClient::isEnabled()) co_return;
    // A std::exception from the client ends here as a warning, so start-up code that awaits this
    // carries on.
    try {
        CrashClient::init(configureCrashOptions);
        AppLog::info(QStringLiteral("crash"), QStringLiteral("reporting on"));
    } catch (const std::exception& e) {
        AppLog::warning(QStringLiteral("crash"), QStringLiteral("reporting failed to start"), {}, errorText(e),
                        stackTrace());
    }
}

bool isCrashReportingConfigured() { return !keptAddress().isEmpty(); }

void configureCrashOptions(CrashOptions& options) {
    options.address = keptAddress();
    options.environment = QStringLiteral("release");
    options.beforeSend = scrubCrashEvent;
}

}  // namespace tl
