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

// Writes the bytes on a worker thread to a temporary file of its own beside `path`, syncs it and renames it over
// `path`, so that a failed write leaves `path` as it was. A new file is readable by its owner only. Throws on
// failure, with the reason as text.
QCoro::Task<void> writeLogExport(const QString& path, QByteArray bytes);

}  // namespace tl
