#pragma once

#include "app/core/view_model/view_model_binding.h"
#include "app/l10n/app_localizations.h"
#include "app/platform/file_revealer.h"
#include "app/platform/save_dialog.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <exception>

namespace tl {

// The modal dialog shown when an export fails: its title, the error's text and the label of its one close button.
struct ExportErrorDialog {
    QString title;
    QString message;
    QString closeLabel;

    // The dialog for an error, with the texts of the catalogue.
    static ExportErrorDialog forError(const QString& error, const AppLocalizations& localizations);
    QString toString() const;
    bool operator==(const ExportErrorDialog&) const = default;
};

// The screen that starts the export: the settings' version footer.
class LogExportScreen : public QObject {
    Q_OBJECT

public:
    // The binding through which the screen reads the "app-log" view model.
    virtual ViewModelBinding& viewModelBinding() = 0;
    // False once the screen has left.
    virtual bool isMounted() const = 0;
    // The main catalogue of the screen's locale.
    virtual const AppLocalizations& localizations() const = 0;
    // Shows the dialog over the screen.
    virtual void showExportError(const ExportErrorDialog& dialog) = 0;

protected:
    using QObject::QObject;
};

// The export action: unless an export is running, asks where to save under the suggested name, exports there and
// shows the file in the file manager. Cancelling does nothing. A failure is logged as "log" "export failed" and,
// while the screen is still there, shown in an ExportErrorDialog.
QCoro::Task<void> exportLogs(LogExportScreen* screen, SaveDialog& saveDialog, FileRevealer& revealer);

// Logs that the version could not be shown because the diagnostics did not load.
void onVersionUnavailable(const std::exception_ptr& error);

}  // namespace tl
