#pragma once

#include "app/core/date_time.h"
#include "app/l10n/app_localizations.h"

#include <QString>

namespace tl {

// Whole calendar days from the local day of `from` to the local day of `to` (negative when `to` is earlier):
// the days between their local midnights, so a day of 23 or 25 hours still counts as one.
int localDaysBetween(const DateTime& from, const DateTime& to);

// The word for the local day of `date` seen from `now` ("Today", "Yesterday", ...), or an empty text when the
// language has none for it or the date lies in the future; the caller then shows the date.
QString relativeDayWord(const AppLocalizations& localizations, const DateTime& date, const DateTime& now);

}  // namespace tl
