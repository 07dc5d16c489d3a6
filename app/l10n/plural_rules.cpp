/*
 * Picks the form of a count message in two stages: exact counts of 0, 1 and 2 against the forms
 * the message has, then the plural category ICU gives for the language. ICU's rules are cached per
 * language behind a mutex, so calls from several threads can share them.
 */
#include "app/l10n/plural_rules.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <memory>

namespace tl {

using namespace Qt::StringLiterals;

namespace {

// The language's plural category of an integer, as the platform's plural rules give it.
PluralForm pluralCategory(QStringView localeName, qint64 count) {
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<const icu::PluralRules>> cache;
    const QString language = localeName == u"zh_Hant" ? u"zh"_s : localeName.toString();

    // Holds a reference of its own, so the rules can be used after the lock is released.
    std::shared_ptr<const icu::PluralRules> rules;
    {
        const QMutexLocker lock(&mutex);
        rules = cache.value(language);
        if (!rules) {
            UErrorCode status = U_ZERO_ERROR;
            rules.reset(icu::PluralRules::forLocale(icu::Locale(language.toUtf8().constData()), status));
            if (U_FAILURE(status)) rules.reset();
            // A null entry reads as missing above, so a failed load is tried again on the next
            // call.
            cache.insert(language, rules);
        }
    }
    if (!rules) return PluralForm::Other;
    const icu::UnicodeString keyword = rules->select(static_cast<double>(count));
    if (keyword == icu::UnicodeString(u"zero")) return PluralForm::Zero;
    if (keyword == icu::UnicodeString(u"one")) return PluralForm::One;
    if (keyword == icu::UnicodeString(u"two")) return PluralForm::Two;
    // ICU's "few" and "many" have no form here and end as Other.
    return PluralForm::Other;
}

}  // namespace

PluralForm selectPluralForm(QStringView localeName, qint64 count, PluralForms forms) {
    if (count == 0 && forms.zero) return PluralForm::Zero;
    if (count == 1 && forms.one) return PluralForm::One;
    if (count == 2 && forms.two) return PluralForm::Two;
    switch (pluralCategory(localeName, count)) {
        case PluralForm::Zero:
            return forms.zero ? PluralForm::Zero : PluralForm::Other;
        case PluralForm::Two:
            return forms.two ? PluralForm::Two : PluralForm::Other;
        // Category One ends here too: French counts 0 as one, so 0 without a zero form shows
        // Other.
        default:
            return PluralForm::Other;
    }
}

}  // namespace tl
