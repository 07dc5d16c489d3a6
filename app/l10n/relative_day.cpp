/*
 * Reduces both times to local calendar dates before subtracting, then asks the catalogue for the
 * word.
 */
#include "app/l10n/relative_day.h"

#include <QDate>

namespace tl {

namespace {

QDate localDate(const DateTime& time) {
    const DateTime local = time.toLocal();
    return {local.year(), local.month(), local.day()};
}

}  // namespace

int localDaysBetween(const DateTime& from, const DateTime& to) {
    return static_cast<int>(localDate(from).daysTo(localDate(to)));
}

QString relativeDayWord(const AppLocalizations& localizations, const DateTime& date, const DateTime& now) {
    // Yesterday gives 1, today 0 and tomorrow -1, which is turned away before the catalogue is
    // asked.
    const int days = localDaysBetween(date, now);
    if (days < 0) return {};
    return localizations.relativeDay(days);
}

}  // namespace tl
