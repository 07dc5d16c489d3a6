#pragma once

#include "app/core/diagnostics/diagnostics_info.h"
#include "app/core/log_file_sink.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace tl {

using DiagnosticsLoader = std::function<QCoro::Task<DiagnosticsInfo>()>;

// Where the log export and the feedback form take the log and the diagnostics from: the sink and the loader
// handed to them, or the process-wide sink and `DiagnosticsInfo::current`.
class DiagnosticsSource {
public:
    explicit DiagnosticsSource(LogFileSink* sink = nullptr, DiagnosticsLoader loader = {});

    LogFileSink& sink() const;
    const DiagnosticsLoader& diagnosticsLoader() const { return loader_; }

private:
    LogFileSink* sink_;
    DiagnosticsLoader loader_;
};

}  // namespace tl
