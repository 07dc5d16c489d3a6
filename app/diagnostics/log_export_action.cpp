/*
 * Runs the export from the user's side: it gets a file name, asks for a path, has the view model
 * write the file and reveals it. Errors from these steps are caught in one place, logged and then
 * shown if the screen remains.
 */
#include "app/diagnostics/log_export_action.h"

#include "app/core/app_log.h"
#include "app/diagnostics/app_log_view_model.h"

#include <QPointer>

namespace tl {

ExportErrorDialog ExportErrorDialog::forError(const QString& error, const AppLocalizations& localizations) {
    return {localizations.exportLogFailed(), error, localizations.closeButton()};
}

QString ExportErrorDialog::toString() const {
    return QStringLiteral("ExportErrorDialog(title: %1, message: %2, closeLabel: %3)").arg(title, message, closeLabel);
}

QCoro::Task<void> exportLogs(LogExportScreen* screen, SaveDialog& saveDialog, FileRevealer& revealer) {
    // Screen and view model can both vanish while a dialog or a write is awaited, hence the
    // guarded pointers. The dialog and revealer are plain references and must outlive the
    // coroutine.
    const QPointer<LogExportScreen> footer(screen);
    const QPointer<AppLogViewModel> viewModel = screen->viewModelBinding().read(appLogSpec());
    if (viewModel->busy()) co_return;

    std::exception_ptr failure;
    QString stack;
    try {
        const QString suggestedName = co_await viewModel->suggestedFileName();
        const std::optional<QString> path = co_await saveDialog.askSavePath(suggestedName);
        // Cancelled, or the screen let go of the view model meanwhile.
        if (!path || !viewModel) co_return;
        const QString written = co_await viewModel->exportTo(*path);
        // Inside the same try, so a failure to reveal the file is reported like a failed write,
        // although the file exists by then.
        co_await revealer.revealInExplorer(written);
    } catch (...) {
        failure = std::current_exception();
        stack = stackTrace();
    }
    if (!failure) co_return;
    const QString error = errorText(failure);
    // Logged before the screen is checked, so the failure is recorded even when nobody can be
    // shown the dialog.
    AppLog::error(QStringLiteral("log"), QStringLiteral("export failed"), {}, error, stack);
    if (footer && footer->isMounted())
        footer->showExportError(ExportErrorDialog::forError(error, footer->localizations()));
}

void onVersionUnavailable(const std::exception_ptr& error) {
    AppLog::warning(QStringLiteral("log"), QStringLiteral("version unavailable"), {}, errorText(error));
}

}  // namespace tl
