#pragma once

#include "app/core/date_time.h"
#include "app/core/diagnostics/diagnostics_info.h"
#include "app/core/log_record.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QLocale>
#include <QString>

namespace tl {

// The whole, unredacted export: the diagnostics header, "records=<n>", an empty line, then one line per record,
// every line ended by LF.
QByteArray logExportText(const DiagnosticsInfo& info, const QList<LogRecord>& records, const DateTime& time,
                         const QLocale& locale = QLocale::system());

// Writes the bytes to "<path>.tmp" on a worker thread, flushes them to disk and renames the file over `path`,
// so that a failed write never leaves a truncated file behind. Throws on failure, with the reason as text.
QCoro::Task<void> writeLogExport(const QString& path, QByteArray bytes);

}  // namespace tl
