/*
 * Checks the exact text of a log record, of its time and of a whole exported log by comparing
 * complete strings, so a changed space or escape fails a test. A small builder fills in the level
 * and component, which leaves each case to state only time, message and pairs. Tests of local time
 * put a zone in force first, because the printed offset depends on it.
 */
#include "app/core/diagnostics/log_format.h"
#include "app/core/diagnostics/diagnostics_info.h"
#include "app/core/diagnostics/log_export.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

LogRecord makeRecord(const DateTime& time, const QString& message, LogFields data = {}) {
    return LogRecord{time, LogLevel::info, QStringLiteral("log"), message, std::move(data)};
}

const DiagnosticsInfo kInfo{QStringLiteral("Brindel Glimmerhold"), QStringLiteral("1.2.0 (5)"),
                            QStringLiteral("tavo.glimmerhold"),    QStringLiteral("windows"),
                            QStringLiteral("debian 12 (6.1.0)"),   QStringLiteral("Windows")};

TEST(FormatRecord, WritesTheLocalTimeLevelComponentMessageAndSortedPairs) {
    // POSIX zone strings count hours west of UTC as positive, so CET-1 lies one hour east and
    // prints as +01:00. The zone has to be in force before fromLocal reads the wall-clock time.
    test::ScopedTimeZone zone("CET-1");
    const LogRecord record = makeRecord(DateTime::fromLocal(2026, 12, 16, 4, 39, 9, 123456), QStringLiteral("export"),
                                        {{QStringLiteral("version"), QStringLiteral("1.2.0 (5)")}});
    EXPECT_EQ(formatRecord(record),
              QStringLiteral("2026-12-16T04:39:09.123+01:00 [info] [log] export version=\"1.2.0 (5)\""));

    // Pairs are sorted by key, empty values are left out, and values and the message stay on one line.
    const LogRecord messy = makeRecord(DateTime::fromLocal(2026, 1, 2, 3, 4, 5), QStringLiteral("a \"b\"\nc\\d\re"),
                                       {{QStringLiteral("z"), QStringLiteral("1")},
                                        {QStringLiteral("empty"), QString()},
                                        {QStringLiteral("B"), QStringLiteral("x\ny")},
                                        {QStringLiteral("a"), QStringLiteral("q\"")}});
    // The expected text is a raw string: \n and \r in it are a backslash and a letter, and the
    // single backslash of the message comes out doubled. B sorts before a because the order is by
    // character code, not by alphabet.
    EXPECT_EQ(formatRecord(messy),
              QStringLiteral(R"(2026-01-02T03:04:05.000+01:00 [info] [log] a \"b\"\nc\\d\re B="x\ny" a="q\"" z="1")"));

    // An empty message still leaves the space after the component.
    EXPECT_EQ(formatRecord(makeRecord(DateTime::fromLocal(2026, 1, 2, 3, 4, 5), QString())),
              QStringLiteral("2026-01-02T03:04:05.000+01:00 [info] [log] "));
}

TEST(FormatRecord, TimeTextPadsTheYearAndSignsTheOffset) {
    struct Case {
        const char* zone;
        DateTime time;
        const char* text;
    };
    // Offsets can move the date: midnight UTC at ZZZ0:30 is 23:30 on the day before. Microseconds
    // are cut to milliseconds, not rounded: 999999 gives .999 and leaves the second alone, and
    // 8000 gives .008.
    const Case cases[] = {
        {"UTC0", DateTime::fromUtc(987, 3, 4, 5, 6, 7, 8000), "0987-03-04T05:06:07.008+00:00"},
        {"ZZZ0:30", DateTime::fromUtc(2024, 1, 1, 0, 0, 0), "2023-12-31T23:30:00.000-00:30"},
        {"IST-5:30", DateTime::fromUtc(2024, 1, 1, 0, 0, 0, 999999), "2024-01-01T05:30:00.999+05:30"},
        {"AAA11", DateTime::fromUtc(2024, 6, 1, 12, 0, 0), "2024-06-01T01:00:00.000-11:00"},
    };
    for (const Case& c : cases) {
        test::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(logTimeText(c.time), QString::fromLatin1(c.text)) << c.zone;
    }
}

TEST(LogExportText, EmptyLogHasHeaderCountAndEmptyLine) {
    const DateTime time = DateTime::fromUtc(2026, 1, 2, 3, 4, 5);
    const QLocale locale(QStringLiteral("en_GB"));
    EXPECT_EQ(logExportText(kInfo, {}, time, locale),
              DiagnosticsInfo::header(kInfo, time, locale).toUtf8() + "\nrecords=0\n\n");

    const QList<LogRecord> records{makeRecord(DateTime::fromUtc(2026, 1, 1, 0, 0, 0), QStringLiteral("first")),
                                   makeRecord(DateTime::fromUtc(2026, 1, 1, 0, 0, 1), QStringLiteral("zweite \u00e9"))};
    EXPECT_EQ(logExportText(kInfo, records, time, locale),
              DiagnosticsInfo::header(kInfo, time, locale).toUtf8() +
                  "\nrecords=2\n\n"
                  "2026-01-01T00:00:00.000+00:00 [info] [log] first\n"
                  "2026-01-01T00:00:01.000+00:00 [info] [log] zweite \xc3\xa9\n");
}

}  // namespace
}  // namespace tl
