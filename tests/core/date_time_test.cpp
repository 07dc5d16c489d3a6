/*
 * Converts DateTime values between local and UTC fields, ISO 8601 text, microseconds and whole
 * seconds, and checks each result against fixed values. The tests that read or build local time
 * pin the process zone first, since the same fields would otherwise name another instant on each
 * machine.
 */
#include "app/core/date_time.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(DateTime, LocalFieldsFollowTz) {
    test::ScopedTimeZone zone("EET-2");  // two hours east of UTC, no daylight saving
    const DateTime local = DateTime::fromLocal(2024, 3, 9, 10, 15, 30, 250123);
    EXPECT_EQ(local.toUtc().hour(), 8);
    EXPECT_EQ(local.hour(), 10);
    EXPECT_EQ(local.utcOffsetSeconds(), 7200);
    EXPECT_EQ(local.toUtc().toIso8601(), QStringLiteral("2024-03-09T08:15:30.250123Z"));
    EXPECT_EQ(local.toIso8601(), QStringLiteral("2024-03-09T10:15:30.250123"));
    EXPECT_EQ(local.weekday(), 6);
}

TEST(DateTime, IsoTextWritesMicrosecondsOnlyWhenNotZero) {
    // 6000 microseconds are exactly 6 milliseconds, so three digits are enough; 6007 needs all
    // six.
    EXPECT_EQ(DateTime::fromUtc(2024, 1, 2, 3, 4, 5, 6000).toIso8601(), QStringLiteral("2024-01-02T03:04:05.006Z"));
    EXPECT_EQ(DateTime::fromUtc(2024, 1, 2, 3, 4, 5, 6007).toIso8601(), QStringLiteral("2024-01-02T03:04:05.006007Z"));
    // Half a second before the epoch the count is negative, yet the fraction still reads forward
    // from 59.
    EXPECT_EQ(DateTime::fromUtc(1969, 12, 31, 23, 59, 59, 500000).toIso8601(),
              QStringLiteral("1969-12-31T23:59:59.500Z"));
}

TEST(DateTime, ParsesIsoFormsAndRejectsOthers) {
    test::ScopedTimeZone zone("EET-2");
    const DateTime expected = DateTime::fromUtc(2024, 3, 9, 8, 15, 30, 250000);
    // All five texts name one instant; the fourth has no zone and is read as local time, 10:15
    // less two hours.
    for (const char* text : {"2024-03-09T08:15:30.250Z", "2024-03-09T10:15:30.25+02:00", "2024-03-09T06:15:30.250-0200",
                             "2024-03-09T10:15:30.250", "2024-03-09 08:15:30.250z"}) {
        const auto parsed = DateTime::parseIso8601(QString::fromLatin1(text));
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->micros, expected.micros) << text;
    }
    for (const char* text : {"", "yesterday", "2024-13-01T00:00:00Z", "2024-03-09T08:15:30Zjunk"})
        EXPECT_FALSE(DateTime::parseIso8601(QString::fromLatin1(text))) << text;
}

TEST(DateTime, SecondsTruncateTowardZero) {
    EXPECT_EQ(DateTime::fromMicros(1999999).secondsSinceEpoch(), 1);
    // Rounding down would give -2 here.
    EXPECT_EQ(DateTime::fromMicros(-1999999).secondsSinceEpoch(), -1);
}

}  // namespace
}  // namespace tl
