/*
 * Builds diagnostics bundles from made-up records and compares them byte for byte: a header, then
 * one line per record from oldest to newest. Records count when they lie in the last 72 hours, and
 * the newest are taken first until the byte limit stops the choice. The expected bytes come from
 * bundleHeader and formatRecord, so these tests fix the selection and the layout, not the look of
 * a single line.
 */
#include "app/core/diagnostics/diagnostics_bundle.h"
#include "app/core/diagnostics/log_format.h"

#include <QList>

#include <gtest/gtest.h>

namespace tl {
namespace {

const DiagnosticsInfo kInfo{
    QStringLiteral("Brindel Glimmerhold"), QStringLiteral("1.0.0"),  QStringLiteral("pkg"), QStringLiteral("windows"),
    QStringLiteral("debian 12 (6.1)"),     QStringLiteral("Windows")};
const QLocale kLocale(QStringLiteral("en_US"));
const DateTime kNow = DateTime::fromUtc(2026, 3, 10, 12, 0, 0);
// Comes to 259,200,000,000, too large for 32 bits, so the LL on the first factor is needed.
constexpr qint64 kWindowMicros = 72LL * 3600 * 1000000;

LogRecord at(const DateTime& time, const QString& message) {
    return LogRecord{time, LogLevel::info, QStringLiteral("test"), message, {}};
}

// When fewer records are kept than lie in the window, the header gains a truncated line with the
// difference.
QByteArray header(qsizetype kept, qsizetype inWindow) {
    return bundleHeader(kInfo, kNow, kept, inWindow, kLocale).toUtf8();
}

// Includes the line break, which also counts against the byte limit.
QByteArray line(const LogRecord& record) { return formatRecord(record).toUtf8() + '\n'; }

// What is left for record lines when `inWindow` records are in the window.
qsizetype budget(qsizetype inWindow) { return kBundleByteLimit - header(0, inWindow).size() - 128; }

TEST(DiagnosticsBundle, HeaderLinesAndTruncationLine) {
    const QByteArray info = DiagnosticsInfo::header(kInfo, kNow, kLocale).toUtf8();
    EXPECT_EQ(header(0, 0), info + "\nwindow_hours=72\nrecords=0\n\n");
    EXPECT_EQ(header(3, 3), info + "\nwindow_hours=72\nrecords=3\n\n");
    EXPECT_EQ(header(2, 7),
              info + "\nwindow_hours=72\nrecords=2\ntruncated=5 older records left out to fit 2048 KiB\n\n");
}

TEST(DiagnosticsBundle, KeepsOnlyTheLast72HoursInclusive) {
    // One microsecond outside the window, while the next record lies exactly on its edge.
    const LogRecord tooOld = at(kNow.addMicros(-kWindowMicros - 1), QStringLiteral("too old"));
    // Held as local time, so the window has to compare instants and not clock fields.
    const LogRecord oldest = at(kNow.addMicros(-kWindowMicros).toLocal(), QStringLiteral("exactly 72 hours"));
    const LogRecord middle = at(kNow.addSeconds(-60), QStringLiteral("Bearer abc"));
    const LogRecord newest = at(kNow, QStringLiteral("now"));
    const LogRecord future = at(kNow.addMicros(1), QStringLiteral("future"));

    const QByteArray bundle = buildDiagnosticsBundle({tooOld, oldest, middle, newest, future}, kInfo, kNow, kLocale);
    // The bundle scrubs messages, so the bearer token is expected in its redacted form.
    EXPECT_EQ(bundle,
              header(3, 3) + line(oldest) + line(at(middle.time, QStringLiteral("Bearer <redacted>"))) + line(newest));

    // Records outside the window are not counted as left out, so no truncated line appears.
    EXPECT_EQ(buildDiagnosticsBundle({tooOld, future}, kInfo, kNow, kLocale), header(0, 0));
    EXPECT_EQ(buildDiagnosticsBundle({}, kInfo, kNow, kLocale), header(0, 0));
}

TEST(DiagnosticsBundle, LineThatExactlyFillsTheBudgetIsKept) {
    // The budget counts UTF-8 bytes: fill a line with two-byte characters up to exactly what is left.
    const qsizetype prefix = line(at(kNow, QString())).size();
    // The budget is the byte limit less the longer, truncated header and 128 bytes held back.
    const qsizetype fill = budget(1) - prefix;
    // An odd remainder needs one single-byte letter: 101 bytes become 50 two-byte characters and
    // one a.
    const QString message = QString(fill / 2, QChar(0xE9)) + QString(fill % 2, QLatin1Char('a'));
    const LogRecord fits = at(kNow, message);
    ASSERT_EQ(line(fits).size(), budget(1));
    const QByteArray bundle = buildDiagnosticsBundle({fits}, kInfo, kNow, kLocale);
    EXPECT_EQ(bundle, header(1, 1) + line(fits));
    EXPECT_LE(bundle.size(), kBundleByteLimit);

    // One byte more and the newest record alone does not fit: nothing is kept and the window is counted.
    const LogRecord tooBig = at(kNow, message + QLatin1Char('a'));
    EXPECT_EQ(buildDiagnosticsBundle({tooBig}, kInfo, kNow, kLocale), header(0, 1));
    const LogRecord small = at(kNow.addSeconds(-1), QStringLiteral("small"));
    // The small record would fit, but the choice starts at the newest and ends there.
    EXPECT_EQ(buildDiagnosticsBundle({small, tooBig}, kInfo, kNow, kLocale), header(0, 2));
}

TEST(DiagnosticsBundle, StopsAtTheFirstLineThatDoesNotFit) {
    const QString quarter(budget(4) / 4, QLatin1Char('q'));
    const LogRecord tiny = at(kNow.addSeconds(-40), QStringLiteral("tiny"));
    // Each line adds its own prefix to the message, so the two newest take half the budget plus
    // two prefixes, and this one needs half plus one more.
    const LogRecord big = at(kNow.addSeconds(-30), quarter + quarter);
    const LogRecord second = at(kNow.addSeconds(-20), quarter);
    const LogRecord newest = at(kNow.addSeconds(-10), quarter);
    // The big line no longer fits after the two newest; the tiny one would, but older lines are never taken.
    const QByteArray bundle = buildDiagnosticsBundle({tiny, big, second, newest}, kInfo, kNow, kLocale);
    EXPECT_EQ(bundle, header(2, 4) + line(second) + line(newest));
    EXPECT_LE(bundle.size(), kBundleByteLimit);
}

TEST(DiagnosticsBundle, ManyRecordsStayWithinTheLimit) {
    QList<LogRecord> records;
    // The times run from 30000 seconds, a little over eight hours, before now to one second before
    // it, so the whole list lies in the window.
    for (int i = 0; i < 30000; ++i)
        records.append(at(kNow.addSeconds(i - 30000),
                          QStringLiteral("record %1 \u00e9\u00e9\u00e9 %2").arg(i).arg(QString(60, QLatin1Char('x')))));
    const QByteArray bundle = buildDiagnosticsBundle(records, kInfo, kNow, kLocale);
    EXPECT_LE(bundle.size(), kBundleByteLimit);
    // Unused space is the held-back 128 bytes plus less than one line, which must stay under 256
    // in total.
    EXPECT_GT(bundle.size(), kBundleByteLimit - 256);
    EXPECT_TRUE(bundle.endsWith(line(records.back())));
    // Both headers have the truncated line and so equally many line breaks; each break beyond
    // those ends one record.
    const qsizetype kept = bundle.count('\n') - header(0, 1).count('\n');
    EXPECT_TRUE(bundle.contains("\nrecords=" + QByteArray::number(kept) +
                                "\ntruncated=" + QByteArray::number(30000 - kept) + " "));
}

}  // namespace
}  // namespace tl
