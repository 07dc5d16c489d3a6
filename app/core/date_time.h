#pragma once

#include <QString>

#include <compare>
#include <optional>

namespace tl {

// An instant with microsecond precision and a flag telling whether it is meant as UTC or as local
// wall-clock time. Local broken-down fields go through the C library, so TZ is honoured.
struct DateTime {
    qint64 micros = 0;  // since the Unix epoch, UTC
    bool utc = false;

    static DateTime now();
    static DateTime nowUtc();
    static DateTime fromMicros(qint64 micros, bool utc = false) { return {micros, utc}; }
    static DateTime fromSeconds(qint64 seconds, bool utc = false) { return {seconds * 1000000, utc}; }
    // The instant of a local wall-clock time (month 1-12, day 1-31).
    static DateTime fromLocal(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                              int microsecond = 0);
    static DateTime fromUtc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                            int microsecond = 0);
    // ISO-8601 with "Z", a numeric offset or no zone (read as local time); fractions up to microseconds.
    static std::optional<DateTime> parseIso8601(const QString& text);

    DateTime toUtc() const { return {micros, true}; }
    DateTime toLocal() const { return {micros, false}; }
    // Whole seconds since the epoch, truncated toward zero.
    qint64 secondsSinceEpoch() const { return micros / 1000000; }
    qint64 millisecondsSinceEpoch() const { return micros / 1000; }

    DateTime addMicros(qint64 us) const { return {micros + us, utc}; }
    DateTime addSeconds(qint64 s) const { return {micros + s * 1000000, utc}; }
    DateTime addDays(int days) const;  // calendar days in the value's own zone

    // Broken-down fields in the value's zone (UTC or local).
    int year() const;
    int month() const;
    int day() const;
    int hour() const;
    int minute() const;
    int second() const;
    int millisecond() const;
    int microsecond() const;  // 0-999 beyond the milliseconds
    int weekday() const;      // 1 = Monday .. 7 = Sunday
    // Offset of the value's zone from UTC at this instant, in seconds.
    int utcOffsetSeconds() const;

    // YYYY-MM-DDTHH:MM:SS.mmm[uuu] followed by "Z" for UTC values, nothing for local ones.
    QString toIso8601() const;
    QString toString() const { return QStringLiteral("DateTime(%1)").arg(toIso8601()); }

    bool operator==(const DateTime&) const = default;
    // Instants compare by time alone.
    std::strong_ordering operator<=>(const DateTime& other) const { return micros <=> other.micros; }
    bool isAtSameMomentAs(const DateTime& other) const { return micros == other.micros; }
};

}  // namespace tl
