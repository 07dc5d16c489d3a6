/*
 * Turns a log record into one line of text. formatRecord drops and sorts the data pairs, gets the
 * time from logTimeText and sends the message and values through escapeLogText, so that a line
 * break inside them cannot split the line.
 */
#include "app/core/diagnostics/log_format.h"

#include <QStringList>

#include <algorithm>
#include <cstdlib>

namespace tl {

QString logTimeText(const DateTime& time) {
    const DateTime local = time.toLocal();
    // The ISO form of a local value has no zone; keep it to the milliseconds.
    const QString iso = local.toIso8601();
    const int offsetMinutes = local.utcOffsetSeconds() / 60;
    const int absMinutes = std::abs(offsetMinutes);
    // The sign is chosen separately because the division loses it: -30 minutes is 0 hours, yet
    // must print as -00:30.
    return iso.left(iso.lastIndexOf(QLatin1Char('.')) + 4) +
           QString::asprintf("%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', absMinutes / 60, absMinutes % 60);
}

QString escapeLogText(const QString& text) {
    QString escaped = text;
    // Backslashes go first; later they would double the ones that the other replacements add.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""));
    return escaped;
}

QString formatRecord(const LogRecord& record) {
    LogFields pairs;
    std::copy_if(record.data.begin(), record.data.end(), std::back_inserter(pairs),
                 [](const auto& entry) { return !entry.second.isEmpty(); });
    // Keys compare by UTF-16 code units.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    QString line = logTimeText(record.time) + QLatin1String(" [") + logLevelName(record.level) + QLatin1String("] [") +
                   record.component + QLatin1String("] ") + escapeLogText(record.message);
    for (const auto& [key, value] : pairs)
        line += QLatin1Char(' ') + key + QLatin1String("=\"") + escapeLogText(value) + QLatin1Char('"');
    return line;
}

}  // namespace tl
