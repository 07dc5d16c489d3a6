/*
 * Loads the diagnostics once and shares the result through a cached future, which the version
 * text, the suggested file name and the export all draw on. An export waits for that future, logs
 * itself, reads the records and writes the file, with the busy flag set around it. The view model
 * may be destroyed while a coroutine is suspended, so what is needed afterwards is copied first or
 * reached through a guarded pointer.
 */
#include "app/diagnostics/app_log_view_model.h"

#include "app/core/app_log.h"
#include "app/core/diagnostics/log_export.h"
#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "app/core/on_failure.h"

#include <QCoro/QCoroFuture>
#include <QPointer>

namespace tl {

AppLogViewModel::AppLogViewModel(LogFileSink* sink, DiagnosticsLoader loader, std::shared_ptr<TimeSource> time)
    : source_(sink, std::move(loader)), time_(std::move(time)) {}

QCoro::Task<DiagnosticsInfo> AppLogViewModel::diagnostics() {
    // The future is copied, so a failed load that resets the cache does not disturb callers
    // already waiting on it.
    const QFuture<DiagnosticsInfo> pending = cachedDiagnostics_ ? *cachedDiagnostics_ : loadDiagnostics();
    co_return co_await pending;
}

QFuture<DiagnosticsInfo> AppLogViewModel::loadDiagnostics() {
    auto promise = std::make_shared<QPromise<DiagnosticsInfo>>();
    const QFuture<DiagnosticsInfo> future = promise->future();
    // Cached before the load starts: if the loader fails at once, `finishLoading` clears this
    // entry, whereas storing it afterwards would keep the failed future for good.
    cachedDiagnostics_ = future;
    promise->start();
    runDetached(finishLoading(std::move(promise)));
    return future;
}

QCoro::Task<void> AppLogViewModel::finishLoading(std::shared_ptr<QPromise<DiagnosticsInfo>> promise) {
    const QPointer<AppLogViewModel> self(this);
    const DiagnosticsLoader loader = source_.diagnosticsLoader();
    try {
        const DiagnosticsInfo info = co_await loader();
        // Listeners learn the version before the waiting callers get their result. If the view
        // model is gone, those callers are still served through the promise.
        if (self) {
            versionText_ = info.version;
            notifyListeners();
        }
        promise->addResult(info);
    } catch (...) {
        // Cleared before the promise finishes, so a waiter that retries on failure starts a new
        // load.
        if (self) cachedDiagnostics_.reset();
        promise->setException(std::current_exception());
    }
    promise->finish();
}

QCoro::Task<QString> AppLogViewModel::suggestedFileName() {
    const std::shared_ptr<TimeSource> time = time_;
    const DiagnosticsInfo info = co_await diagnostics();
    co_return DiagnosticsInfo::logFileName(info, time->now());
}

QCoro::Task<QString> AppLogViewModel::exportTo(QString path) {
    const QPointer<AppLogViewModel> self(this);
    // Set before the work is started, so that the reset at its end cannot come first and leave the
    // flag stuck.
    setBusy(true);
    QCoro::Task<void> exporting = onExit(writeExport(path), [self] {
        if (self) self->setBusy(false);
    });
    co_await std::move(exporting);
    co_return path;
}

QCoro::Task<void> AppLogViewModel::writeExport(QString path) {
    LogFileSink& sink = source_.sink();
    const std::shared_ptr<TimeSource> time = time_;
    const DiagnosticsInfo info = co_await diagnostics();
    AppLog::info(QStringLiteral("log"), QStringLiteral("export"), {{QStringLiteral("version"), info.version}});
    // Waits for pending writes first, so the record above is among them when this is the process-wide sink.
    const QList<LogRecord> records = co_await sink.readRecords();
    const QByteArray text = logExportText(info, records, time->now());
    co_await writeLogExport(path, text);
}

void AppLogViewModel::setBusy(bool busy) {
    busy_ = busy;
    notifyListeners();
}

const ViewModelSpec<AppLogViewModel>& appLogSpec() {
    // The factory uses the constructor's defaults, and the static makes callers share one spec.
    static const ViewModelSpec<AppLogViewModel> spec([] { return std::make_unique<AppLogViewModel>(); },
                                                     QStringLiteral("app-log"));
    return spec;
}

}  // namespace tl
