#pragma once

#include "app/core/date_time.h"
#include "app/core/log_record.h"

#include <QString>

namespace tl {

// The time of a record line: local time with milliseconds and the zone's offset, e.g. 2026-12-16T04:39:09.123+01:00.
QString logTimeText(const DateTime& time);

// Escapes backslashes, line feeds, carriage returns and double quotes so that a text stays on one line.
QString escapeLogText(const QString& text);

// The text line of one record, without line end:
// time, " [level] [component] ", the escaped message, then the non-empty data pairs sorted by key as key="value".
QString formatRecord(const LogRecord& record);

}  // namespace tl
