#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <stdexcept>

namespace tl {

// A locale as the UI toolkit passes it: a language code with an optional script and region code (empty when
// absent).
struct Locale {
    QString languageCode;
    QString scriptCode;
    QString countryCode;

    // Reads a tag such as "zh-Hant-TW", "de_AT" or "fr": a language, then a four-letter script and a region
    // (two letters or three digits), each optional; further subtags are ignored.
    static Locale fromTag(QStringView tag);
    // The same locale with a deprecated language or region code replaced by its current one ("iw" is "he",
    // "BU" is "MM"), and the codes in their usual case.
    Locale canonical() const;
    // The codes joined by "_": "zh_Hant_TW", "de".
    QString toString() const;
    bool operator==(const Locale&) const = default;
};

// The locales the program speaks, in the order every search goes through them: de, en, fr, ja, ko, th, vi, zh and
// zh with script Hant.
const QList<Locale>& supportedAppLocales();

// The UI locale for the user's preferred locales (first match wins; an empty list matches nothing) out of the
// supported ones. Chinese picks its script from the script code, else from the region (TW, HK and MO mean
// Traditional). Without a match: the supported "en", else the first supported locale; none for an empty list.
std::optional<Locale> resolveLocale(const QList<Locale>& preferred, const QList<Locale>& supported);

// True when a catalogue exists for the locale's language; script and region are not looked at.
bool supportsLocale(const Locale& locale);

// Raised when a catalogue is asked for a language it does not have.
class UnsupportedLocaleError : public std::runtime_error {
public:
    UnsupportedLocaleError(const QString& catalogue, const Locale& locale);
};

// The name of the language class for a locale: "de", "en", "fr", "ja", "ko", "th", "vi", "zh" or "zh_Hant" (zh
// with script Hant, whatever the region). Throws UnsupportedLocaleError naming `catalogue` for other languages.
QString catalogueLocaleName(const Locale& locale, const QString& catalogue);

}  // namespace tl
