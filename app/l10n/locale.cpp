/*
 * Parses locale tags, brings them to a canonical form and picks the catalogue that fits the user's
 * preferences. Matching works on canonical codes, so letter case and deprecated codes make no
 * difference. Chinese is the special case: its script chooses between two catalogues, while other
 * languages are matched by language alone.
 */
#include "app/l10n/locale.h"

#include <QHash>

namespace tl {

using namespace Qt::StringLiterals;

namespace {

// Languages that have a catalogue, in search order.
const QList<QString>& catalogueLanguages() {
    static const QList<QString> languages{u"de"_s, u"en"_s, u"fr"_s, u"ja"_s, u"ko"_s, u"th"_s, u"vi"_s, u"zh"_s};
    return languages;
}

// Deprecated two-letter language codes and their replacements. The deprecated three-letter codes name no
// language with a catalogue, so comparing them as they are gives the same answers.
const QHash<QString, QString>& languageReplacements() {
    static const QHash<QString, QString> replacements{
        {u"in"_s, u"id"_s}, {u"iw"_s, u"he"_s}, {u"ji"_s, u"yi"_s}, {u"jw"_s, u"jv"_s}, {u"mo"_s, u"ro"_s}};
    return replacements;
}

// Region codes of former states and their successors.
const QHash<QString, QString>& regionReplacements() {
    static const QHash<QString, QString> replacements{{u"BU"_s, u"MM"_s}, {u"DD"_s, u"DE"_s}, {u"FX"_s, u"FR"_s},
                                                      {u"TP"_s, u"TL"_s}, {u"YD"_s, u"YE"_s}, {u"ZR"_s, u"CD"_s}};
    return replacements;
}

// Accepts ASCII letters only. Empty text passes, so callers check the length as well; the same
// goes for `isDigits`.
bool isLetters(QStringView text) {
    for (const QChar c : text) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) return false;
    }
    return true;
}

bool isDigits(QStringView text) {
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') return false;
    }
    return true;
}

std::optional<Locale> firstSupported(const QList<Locale>& supported, const QString& language, const QString& script) {
    for (const Locale& locale : supported) {
        // The country is not compared, and an empty script matches only an entry without one, so a
        // search for plain zh never yields zh_Hant.
        if (locale.languageCode == language && locale.scriptCode == script) return locale;
    }
    return std::nullopt;
}

}  // namespace

Locale Locale::fromTag(QStringView tag) {
    Locale locale;
    const QString text = tag.toString().replace(u'_', u'-');
    // The parts are views into `text`, which must therefore stay alive until they are copied out.
    const QList<QStringView> parts = QStringView(text).split(u'-');
    qsizetype next = 0;
    if (next < parts.size()) locale.languageCode = parts[next++].toString();
    // A part that fits neither test is not skipped, so parsing ends there. "zh_Hant_TW" gives all
    // three codes and "es-419" a language and a region, but "zh-yue-HK" gives only zh, because
    // "yue" stands where a script or region is expected.
    if (next < parts.size() && parts[next].size() == 4 && isLetters(parts[next])) {
        locale.scriptCode = parts[next++].toString();
    }
    if (next < parts.size() &&
        ((parts[next].size() == 2 && isLetters(parts[next])) || (parts[next].size() == 3 && isDigits(parts[next])))) {
        locale.countryCode = parts[next].toString();
    }
    return locale;
}

Locale Locale::canonical() const {
    // Case is settled before the lookups, since the tables hold lower-case languages and
    // upper-case regions: "IW_il" becomes he_IL. Codes without a replacement pass through.
    const QString language = languageCode.toLower();
    const QString region = countryCode.toUpper();
    QString script = scriptCode.toLower();
    if (!script.isEmpty()) script[0] = script[0].toUpper();
    return {languageReplacements().value(language, language), script, regionReplacements().value(region, region)};
}

QString Locale::toString() const {
    // Empty codes are left out, so no doubled underscore appears: en with region US gives "en_US",
    // which `fromTag` can read back.
    QStringList codes{languageCode};
    if (!scriptCode.isEmpty()) codes << scriptCode;
    if (!countryCode.isEmpty()) codes << countryCode;
    return codes.join(u'_');
}

const QList<Locale>& supportedAppLocales() {
    static const QList<Locale> locales = [] {
        QList<Locale> list;
        for (const QString& language : catalogueLanguages()) list.append({language, {}, {}});
        list.append({u"zh"_s, u"Hant"_s, {}});
        return list;
    }();
    return locales;
}

std::optional<Locale> resolveLocale(const QList<Locale>& preferred, const QList<Locale>& supported) {
    // The user's order decides: an earlier preference with any match beats a closer match further
    // down. For es, then zh_HK, the app's own list has no es, so the second entry is tried and
    // gives zh_Hant.
    for (const Locale& wanted : preferred) {
        const Locale locale = wanted.canonical();
        if (locale.languageCode != u"zh"_s) {
            // Script and region of the wanted locale are dropped here, so fr_CA finds fr.
            if (auto match = firstSupported(supported, locale.languageCode, {})) return match;
            continue;
        }
        QString script = locale.scriptCode;
        // The region is consulted only when no script is given: zh_TW counts as Hant, while
        // zh_Hans_TW keeps Hans.
        if (script.isEmpty()) {
            const QString& region = locale.countryCode;
            const bool traditional = region == u"TW"_s || region == u"HK"_s || region == u"MO"_s;
            script = traditional ? u"Hant"_s : u"Hans"_s;
        }
        if (script == u"Hant"_s) {
            if (auto match = firstSupported(supported, u"zh"_s, u"Hant"_s)) return match;
        }
        // Also reached for Hant when the supported list has no zh_Hant entry, so plain zh is
        // preferred to the user's next language.
        if (auto match = firstSupported(supported, u"zh"_s, {})) return match;
    }
    // Nothing preferred matched: English comes next, then the first supported entry. The result is
    // empty only for an empty supported list.
    if (auto english = firstSupported(supported, u"en"_s, {})) return english;
    if (!supported.isEmpty()) return supported.first();
    return std::nullopt;
}

bool supportsLocale(const Locale& locale) { return catalogueLanguages().contains(locale.canonical().languageCode); }

UnsupportedLocaleError::UnsupportedLocaleError(const QString& catalogue, const Locale& locale)
    : std::runtime_error(QStringLiteral("%1.delegate failed to load unsupported locale \"%2\". This is likely an issue "
                                        "with the localizations generation tool. Please report it together with the "
                                        "message generator's configuration.")
                             .arg(catalogue, locale.toString())
                             .toStdString()) {}

// Goes by the script alone and does not derive it from the region as `resolveLocale` does: zh_TW
// gives "zh", zh_Hant_TW gives "zh_Hant". It throws for exactly the locales that `supportsLocale`
// rejects, and the error names the locale as it was passed in.
QString catalogueLocaleName(const Locale& locale, const QString& catalogue) {
    const Locale canonical = locale.canonical();
    if (canonical.languageCode == u"zh"_s && canonical.scriptCode == u"Hant"_s) return u"zh_Hant"_s;
    if (catalogueLanguages().contains(canonical.languageCode)) return canonical.languageCode;
    throw UnsupportedLocaleError(catalogue, locale);
}

}  // namespace tl
