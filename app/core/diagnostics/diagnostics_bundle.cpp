/*
 * Builds a size-limited log text from the newest records. Records in the time window are redacted
 * and formatted first, so sizes are counted in final UTF-8 bytes; then lines are picked from the
 * newest backwards and written oldest first. The header depends on how many lines are kept, so it
 * is built twice: once to measure, once to write.
 */
#include "app/core/diagnostics/diagnostics_bundle.h"

#include "app/core/diagnostics/log_format.h"
#include "app/core/diagnostics/log_redaction.h"

#include <vector>

namespace tl {
namespace {

// Room kept for the header's numbers growing between measuring it and writing it.
constexpr qsizetype kHeaderReserve = 128;

}  // namespace

QString bundleHeader(const DiagnosticsInfo& info, const DateTime& now, qsizetype kept, qsizetype inWindow,
                     const QLocale& locale) {
    QString header = DiagnosticsInfo::header(info, now, locale) +
                     QStringLiteral("\nwindow_hours=%1\nrecords=%2\n").arg(kBundleWindowHours).arg(kept);
    if (kept < inWindow)
        header += QStringLiteral("truncated=%1 older records left out to fit %2 KiB\n")
                      .arg(inWindow - kept)
                      .arg(kBundleByteLimit / 1024);
    return header + QLatin1Char('\n');
}

QByteArray buildDiagnosticsBundle(const QList<LogRecord>& records, const DiagnosticsInfo& info, const DateTime& now,
                                  const QLocale& locale) {
    const DateTime windowStart = now.addSeconds(-qint64(kBundleWindowHours) * 3600);
    std::vector<QByteArray> lines;
    for (const LogRecord& record : records)
        if (record.time >= windowStart && record.time <= now)
            lines.push_back(formatRecord(redactedRecord(record)).toUtf8());
    const auto inWindow = qsizetype(lines.size());

    // Measured with nothing kept, so the number of left-out records is at its longest; only the
    // records count can grow, as from 0 to 12345, four characters that the reserve covers.
    qsizetype budget = kBundleByteLimit - bundleHeader(info, now, 0, inWindow, locale).toUtf8().size() - kHeaderReserve;
    qsizetype kept = 0;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const qsizetype needed = line->size() + 1;
        // Stopping at the first line that does not fit keeps an unbroken run of the newest
        // records, even if an older, shorter one would still fit.
        if (needed > budget) break;
        budget -= needed;
        ++kept;
    }

    QByteArray bundle = bundleHeader(info, now, kept, inWindow, locale).toUtf8();
    for (auto line = lines.end() - kept; line != lines.end(); ++line) bundle += *line + '\n';
    return bundle;
}

}  // namespace tl
