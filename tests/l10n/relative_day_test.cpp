#include "app/l10n/relative_day.h"
#include "tests/l10n/l10n_test_support.h"

#include <gtest/gtest.h>

#include <ctime>

namespace tl {
namespace {

// Runs the test in a zone with daylight-saving time and puts the test programs' zone back afterwards.
class RelativeDayTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }
    void TearDown() override {
        qputenv("TZ", "UTC");
        tzset();
    }
};

TEST_F(RelativeDayTest, countsCalendarDaysAcrossDaylightSavingChanges) {
    // 29 March 2026 has 23 hours in Berlin, 25 October 2026 has 25.
    const struct {
        DateTime from;
        DateTime to;
        int days;
    } cases[] = {
        {DateTime::fromLocal(2026, 3, 29, 0, 30), DateTime::fromLocal(2026, 3, 29, 23, 30), 0},
        {DateTime::fromLocal(2026, 3, 28, 23, 30), DateTime::fromLocal(2026, 3, 29, 23, 30), 1},
        {DateTime::fromLocal(2026, 3, 28, 0, 0), DateTime::fromLocal(2026, 3, 30, 0, 0), 2},
        {DateTime::fromLocal(2026, 10, 25, 0, 10), DateTime::fromLocal(2026, 10, 25, 23, 50), 0},
        {DateTime::fromLocal(2026, 10, 24, 23, 50), DateTime::fromLocal(2026, 10, 26, 0, 10), 2},
        {DateTime::fromLocal(2026, 10, 26, 0, 0), DateTime::fromLocal(2026, 10, 25, 23, 0), -1},
        // A UTC value counts by its local day: 23:30 UTC on 28 March is already the 29th in Berlin.
        {DateTime::fromUtc(2026, 3, 28, 23, 30), DateTime::fromLocal(2026, 3, 29, 12, 0), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(localDaysBetween(c.from, c.to), c.days)
            << c.from.toIso8601().toStdString() << " → " << c.to.toIso8601().toStdString();
    }
}

TEST_F(RelativeDayTest, wordsForTheDaysAroundAChange) {
    const auto en = appCatalogue("en");
    const auto zh = appCatalogue("zh");
    // 25 hours before the end of the long day is still the same day: one "Today", not two.
    const DateTime now = DateTime::fromLocal(2026, 10, 25, 23, 50);
    EXPECT_EQ(relativeDayWord(*en, now.addSeconds(-24 * 3600), now), "Today");
    EXPECT_EQ(relativeDayWord(*en, now.addSeconds(-25 * 3600), now), "Yesterday");
    EXPECT_EQ(relativeDayWord(*en, DateTime::fromLocal(2026, 10, 24, 0, 0), now), "Yesterday");
    EXPECT_EQ(relativeDayWord(*zh, DateTime::fromLocal(2026, 10, 23, 12, 0), now), "前天");
    EXPECT_EQ(relativeDayWord(*en, DateTime::fromLocal(2026, 10, 23, 12, 0), now), "");
    // After the short day, 23 hours back is already yesterday.
    const DateTime after = DateTime::fromLocal(2026, 3, 29, 23, 30);
    EXPECT_EQ(relativeDayWord(*en, after.addSeconds(-23 * 3600), after), "Yesterday");
    // A date in the future has no word.
    EXPECT_EQ(relativeDayWord(*en, now.addSeconds(3600), now), "");
    EXPECT_EQ(relativeDayWord(*zh, DateTime::fromLocal(2026, 10, 27, 9, 0), now), "");
}

}  // namespace
}  // namespace tl
