#pragma once

#include <QStringView>

namespace tl {

// The forms a count message can have.
enum class PluralForm { Zero, One, Two, Other };

// Which forms besides "other" a count message has in one language.
struct PluralForms {
    bool zero = false;
    bool one = false;
    bool two = false;
};

// The form a count message shows for `count` in the language `localeName` ("zh_Hant" follows zh): an exact zero,
// one or two form first when the message has it, then the language's plural category, else "other". A one form
// spells the digit 1, so it is never chosen for another count, even where the language counts 0 as one.
PluralForm selectPluralForm(QStringView localeName, qint64 count, PluralForms forms);

}  // namespace tl
