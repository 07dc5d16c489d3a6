/*
 * Converts between a count of microseconds since the epoch, calendar fields and ISO-8601 text.
 * Reading fields goes through fieldsOf, which splits the count and asks the C library for UTC or
 * local fields; building an instant goes through utcSeconds or localSeconds. The utc flag chooses
 * the zone for fields and text and leaves the count alone. Each getter repeats the whole split, so
 * code that needs several fields calls fieldsOf once.
 */
#include "app/core/date_time.h"

#include <QRegularExpression>

#include <chrono>
#include <ctime>

namespace tl {
namespace {

constexpr qint64 kMicrosPerSecond = 1000000;

// Rounds down where plain division rounds toward zero: -1 by 1000000 gives -1, not 0.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct Fields {
    std::tm tm{};
    int micros = 0;  // 0..999999
};

Fields fieldsOf(const DateTime& value) {
    Fields f;
    // Rounding down keeps the remainder in range before 1970 too: micros of -1 gives second -1 and
    // 999999 microseconds, the last instant of 1969.
    const qint64 seconds = floorDiv(value.micros, kMicrosPerSecond);
    f.micros = int(value.micros - seconds * kMicrosPerSecond);
    const std::time_t t = std::time_t(seconds);
    if (value.utc) {
        gmtime_r(&t, &f.tm);
    } else {
        // localtime_r is not required to read TZ itself, so tzset does it first.
        tzset();
        localtime_r(&t, &f.tm);
    }
    return f;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end; January and February
    // belong to the year before.
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 the year becomes 1969, so era is 4, yoe
    // 369, doy 306 and doe 135080; 584388 + 135080 - 719468 is 0.
    return era * 146097 + qint64(doe) - 719468;
}

qint64 utcSeconds(int year, int month, int day, int hour, int minute, int second) {
    return daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second;
}

qint64 localSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Lets mktime find out whether summer time applies on that date; a fixed 0 would put summer
    // times off by the clock change.
    tm.tm_isdst = -1;
    tzset();
    return qint64(mktime(&tm));
}

}  // namespace

DateTime DateTime::now() {
    using namespace std::chrono;
    return {duration_cast<microseconds>(system_clock::now().time_since_epoch()).count(), false};
}

DateTime DateTime::nowUtc() { return now().toUtc(); }

DateTime DateTime::fromLocal(int year, int month, int day, int hour, int minute, int second, int microsecond) {
    return {localSeconds(year, month, day, hour, minute, second) * kMicrosPerSecond + microsecond, false};
}

DateTime DateTime::fromUtc(int year, int month, int day, int hour, int minute, int second, int microsecond) {
    return {utcSeconds(year, month, day, hour, minute, second) * kMicrosPerSecond + microsecond, true};
}

DateTime DateTime::addDays(int days) const {
    const Fields f = fieldsOf(*this);
    // Only the day number moves, so a local 09:00 stays 09:00 across a clock change, which adding
    // 86400 seconds would not give. January 31 plus 1 is passed on as day 32 and comes out as
    // February 1.
    const int y = f.tm.tm_year + 1900, m = f.tm.tm_mon + 1, d = f.tm.tm_mday + days;
    return utc ? fromUtc(y, m, d, f.tm.tm_hour, f.tm.tm_min, f.tm.tm_sec, f.micros)
               : fromLocal(y, m, d, f.tm.tm_hour, f.tm.tm_min, f.tm.tm_sec, f.micros);
}

int DateTime::year() const { return fieldsOf(*this).tm.tm_year + 1900; }
int DateTime::month() const { return fieldsOf(*this).tm.tm_mon + 1; }
int DateTime::day() const { return fieldsOf(*this).tm.tm_mday; }
int DateTime::hour() const { return fieldsOf(*this).tm.tm_hour; }
int DateTime::minute() const { return fieldsOf(*this).tm.tm_min; }
int DateTime::second() const { return fieldsOf(*this).tm.tm_sec; }
// With this and microsecond(), a remainder of 123456 splits into 123 and 456.
int DateTime::millisecond() const { return fieldsOf(*this).micros / 1000; }
int DateTime::microsecond() const { return fieldsOf(*this).micros % 1000; }
int DateTime::weekday() const {
    // The C library counts weekdays from Sunday as 0, which becomes 7 here.
    const int wday = fieldsOf(*this).tm.tm_wday;
    return wday == 0 ? 7 : wday;
}
int DateTime::utcOffsetSeconds() const { return utc ? 0 : int(fieldsOf(*this).tm.tm_gmtoff); }

QString DateTime::toIso8601() const {
    const Fields f = fieldsOf(*this);
    QString text = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", f.tm.tm_year + 1900, f.tm.tm_mon + 1,
                                     f.tm.tm_mday, f.tm.tm_hour, f.tm.tm_min, f.tm.tm_sec, f.micros / 1000);
    // The last three digits appear only when they are not zero: 5000 gives ".005" and 5001 gives
    // ".005001".
    if (f.micros % 1000 != 0) text += QString::asprintf("%03d", f.micros % 1000);
    if (utc) text += QLatin1Char('Z');
    return text;
}

std::optional<DateTime> DateTime::parseIso8601(const QString& text) {
    // Separators are optional, so "20240305T0607" reads like "2024-03-05T06:07". Minutes need an
    // hour, seconds need minutes and a fraction needs seconds.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)?\s*(Z|z|[+-]\d\d(?::?\d\d)?)?\s*$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const int year = m.captured(1).toInt();
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    // Hour 24 is let through and carries over, so 24:00 becomes 00:00 of the next day.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 || second > 59) return std::nullopt;
    int micros = 0;
    // Padding on the right gives the digits their place value: "5" becomes 500000. Digits after
    // the sixth are cut, not rounded.
    if (!m.captured(7).isEmpty()) micros = m.captured(7).left(6).leftJustified(6, QLatin1Char('0')).toInt();
    const QString zone = m.captured(8);
    if (zone.isEmpty()) return fromLocal(year, month, day, hour, minute, second, micros);
    DateTime value = fromUtc(year, month, day, hour, minute, second, micros);
    if (zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) != 0) {
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
        const int offset = digits.left(2).toInt() * 3600 + (digits.size() > 2 ? digits.mid(2, 2).toInt() * 60 : 0);
        // A zone ahead of UTC reaches a clock time earlier, so its offset is taken off:
        // 12:00+02:00 becomes 10:00 UTC. The value stays flagged as UTC and the offset is not
        // kept.
        value = value.addSeconds(-sign * offset);
    }
    return value;
}

}  // namespace tl
