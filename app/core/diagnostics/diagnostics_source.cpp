/*
 * Fills in what was not handed over: an empty loader is replaced at construction, a null sink at
 * each sink() call.
 */
#include "app/core/diagnostics/diagnostics_source.h"

namespace tl {

DiagnosticsSource::DiagnosticsSource(LogFileSink* sink, DiagnosticsLoader loader)
    : sink_(sink), loader_(loader ? std::move(loader) : DiagnosticsLoader([] { return DiagnosticsInfo::current(); })) {}

LogFileSink& DiagnosticsSource::sink() const { return sink_ ? *sink_ : LogFileSink::instance(); }

}  // namespace tl
