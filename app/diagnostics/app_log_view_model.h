#pragma once

#include "app/core/date_time.h"
#include "app/core/diagnostics/diagnostics_source.h"
#include "app/core/time_source.h"
#include "app/core/view_model/view_model.h"
#include "app/core/view_model/view_model_spec.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QString>

#include <memory>
#include <optional>

namespace tl {

// The log export of the settings' version footer: loads the diagnostics once (for the version it shows) and
// writes the whole log, headed by the diagnostics, to a file of the user's choice.
class AppLogViewModel : public ViewModel {
    Q_OBJECT

public:
    explicit AppLogViewModel(LogFileSink* sink = nullptr, DiagnosticsLoader loader = {},
                             std::shared_ptr<TimeSource> time = systemTime());

    // True while an export writes.
    bool busy() const { return busy_; }
    // The version of the loaded diagnostics; none until they are loaded.
    const std::optional<QString>& versionText() const { return versionText_; }
    const DiagnosticsSource& source() const { return source_; }

    // The diagnostics, loaded at the first call; a failed load is tried again at the next one.
    QCoro::Task<DiagnosticsInfo> diagnostics();
    // The suggested file name of an export made now.
    QCoro::Task<QString> suggestedFileName();
    // Writes the export file to `path` and gives it; busy meanwhile. Failures go on to the caller.
    QCoro::Task<QString> exportTo(QString path);

private:
    QFuture<DiagnosticsInfo> loadDiagnostics();
    QCoro::Task<void> finishLoading(std::shared_ptr<QPromise<DiagnosticsInfo>> promise);
    // The export's work, without the busy state.
    QCoro::Task<void> writeExport(QString path);
    void setBusy(bool busy);

    DiagnosticsSource source_;
    std::shared_ptr<TimeSource> time_;
    bool busy_ = false;
    std::optional<QFuture<DiagnosticsInfo>> cachedDiagnostics_;
    std::optional<QString> versionText_;
};

// The application-wide spec "app-log".
const ViewModelSpec<AppLogViewModel>& appLogSpec();

}  // namespace tl
