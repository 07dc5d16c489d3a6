#pragma once

#include "app/core/date_time.h"
#include "app/core/diagnostics/diagnostics_info.h"
#include "app/core/log_record.h"

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QString>

namespace tl {

// The recent log that feedback carries: the diagnostics header, then the redacted records of the last 72 hours,
// the newest kept first when not all fit in 2 MiB.
inline constexpr int kBundleWindowHours = 72;
inline constexpr qsizetype kBundleByteLimit = 2 * 1024 * 1024;

// The header block of a bundle that keeps `kept` of the `inWindow` records of the window, ending with the empty line.
QString bundleHeader(const DiagnosticsInfo& info, const DateTime& now, qsizetype kept, qsizetype inWindow,
                     const QLocale& locale = QLocale::system());

// The bundle for records in file order (oldest first), as UTF-8; never longer than 2,097,152 bytes.
QByteArray buildDiagnosticsBundle(const QList<LogRecord>& records, const DiagnosticsInfo& info, const DateTime& now,
                                  const QLocale& locale = QLocale::system());

}  // namespace tl
