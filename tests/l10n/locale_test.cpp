/*
 * Checks how locale tags are parsed, canonicalised and matched against a supported list, and which
 * catalogue a locale leads to. A tag goes through Locale::fromTag first; resolveLocale then picks
 * from a list of preferences, while the delegates and the lookup functions take a single locale.
 * The two ways differ for Chinese, so a case that holds for one table need not hold for the other.
 */
#include "app/l10n/localizations_delegate.h"
#include "tests/l10n/l10n_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace tl {
namespace {

QList<Locale> locales(std::initializer_list<const char*> tags) {
    QList<Locale> list;
    for (const char* tag : tags) list.append(Locale::fromTag(QString::fromUtf8(tag)));
    return list;
}

// Dereferences the optional unchecked, so the supported list must not be empty. With the app's
// list even an empty preference list resolves, to en.
QString resolved(std::initializer_list<const char*> tags) {
    return resolveLocale(locales(tags), supportedAppLocales())->toString();
}

TEST(LocaleTest, readsTagsAndCanonicalisesDeprecatedCodes) {
    // Both separators are read. A second part that is not a script goes to the region and leaves
    // the script empty: de_AT gives region AT, es-419 the numeric region 419.
    EXPECT_EQ(Locale::fromTag(u"zh-Hant-TW"), (Locale{"zh", "Hant", "TW"}));
    EXPECT_EQ(Locale::fromTag(u"de_AT"), (Locale{"de", "", "AT"}));
    EXPECT_EQ(Locale::fromTag(u"es-419"), (Locale{"es", "", "419"}));
    EXPECT_EQ(Locale::fromTag(u"fr"), (Locale{"fr", "", ""}));

    // Language and region are replaced independently: in-ID changes its language and keeps ID,
    // de-DD keeps de and changes its region to DE. ZH-hant shows letter case being normalised,
    // en-GB a current code passing through.
    const struct {
        const char* tag;
        const char* canonical;
    } cases[] = {{"iw", "he"},       {"in-ID", "id_ID"},     {"ji", "yi"},       {"jw", "jv"},       {"mo", "ro"},
                 {"zh-bu", "zh_MM"}, {"de-DD", "de_DE"},     {"fr-FX", "fr_FR"}, {"pt-TP", "pt_TL"}, {"ar-YD", "ar_YE"},
                 {"fr-ZR", "fr_CD"}, {"ZH-hant", "zh_Hant"}, {"en-GB", "en_GB"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Locale::fromTag(QString::fromUtf8(c.tag)).canonical().toString(), QString::fromUtf8(c.canonical))
            << c.tag;
    }
}

TEST(LocaleTest, resolvesThePreferredLocales) {
    // Preferences are tried in order and a language without a catalogue is passed over: pt-BR,
    // de-AT gives de, while pt-BR alone ends at en. An explicit Chinese script outranks the
    // region, so zh-Hans-TW gives zh; without a script TW, HK and MO select zh_Hant.
    const struct {
        std::initializer_list<const char*> preferred;
        const char* expected;
    } cases[] = {
        {{}, "en"},
        {{"pt-BR"}, "en"},
        {{"pt-BR", "de-AT"}, "de"},
        {{"fr-CA"}, "fr"},
        {{"en-GB"}, "en"},
        {{"ko-KR", "en-US"}, "ko"},
        {{"zh-TW"}, "zh_Hant"},
        {{"zh-HK"}, "zh_Hant"},
        {{"zh-MO"}, "zh_Hant"},
        {{"zh-CN"}, "zh"},
        {{"zh-SG"}, "zh"},
        {{"zh"}, "zh"},
        {{"zh-Hant-CN"}, "zh_Hant"},
        {{"zh-Hans-TW"}, "zh"},
        // Hebrew under its old code: compared as "he", which has no catalogue, so the next one wins.
        {{"iw-IL", "vi"}, "vi"},
        // A former state's region code is replaced before the Traditional-region test; Burma is not one of them.
        {{"zh-BU"}, "zh"},
        {{"de-DE"}, "de"},
        {{"de-AT"}, "de"},
        {{"th-TH-u-nu-thai"}, "th"},
    };
    for (const auto& c : cases) {
        QStringList shown;
        for (const char* tag : c.preferred) shown << QString::fromUtf8(tag);
        EXPECT_EQ(resolved(c.preferred), QString::fromUtf8(c.expected)) << shown.join(u',').toStdString();
    }
}

TEST(LocaleTest, fallsBackWithinTheSupportedList) {
    const QList<Locale> withoutEnglish = locales({"ja", "zh-Hant"});
    // With no match the first supported entry is the fallback, so the order of that list matters:
    // pt against ja, zh-Hant gives ja.
    EXPECT_EQ(resolveLocale(locales({"pt"}), withoutEnglish), Locale::fromTag(u"ja"));
    // Traditional Chinese asked for, only Simplified there: Simplified.
    EXPECT_EQ(resolveLocale(locales({"zh-TW"}), locales({"de", "zh"})), Locale::fromTag(u"zh"));
    // No Chinese entry at all: the next preferred locale.
    EXPECT_EQ(resolveLocale(locales({"zh-TW", "de"}), locales({"en", "de"})), Locale::fromTag(u"de"));
    EXPECT_EQ(resolveLocale(locales({"de"}), {}), std::nullopt);
}

TEST(LocaleTest, delegatesSupportTheLanguagesAndLoadAtOnce) {
    const AppLocalizationsDelegate app;
    const PeerLocalizationsDelegate peer;
    for (const char* tag : {"zh-TW", "de-CH", "iw", "pt", "es"}) {
        // QByteArray compares the characters; == on the const char pointers would compare
        // addresses.
        const bool expected = QByteArray(tag) == "zh-TW" || QByteArray(tag) == "de-CH";
        EXPECT_EQ(app.supports(Locale::fromTag(QString::fromUtf8(tag))), expected) << tag;
        EXPECT_EQ(peer.supports(Locale::fromTag(QString::fromUtf8(tag))), expected) << tag;
    }
    EXPECT_FALSE(app.needsReload(AppLocalizationsDelegate()));

    const QFuture<std::shared_ptr<const AppLocalizations>> loaded = app.load(Locale::fromTag(u"fr-CA"));
    // Must hold before result() is called, which blocks on an unfinished future.
    ASSERT_TRUE(loaded.isFinished());
    EXPECT_EQ(loaded.result()->localeName(), "fr");
    EXPECT_EQ(peer.load(Locale::fromTag(u"zh-Hant-HK")).result()->localeName(), "zh_Hant");
}

TEST(LocaleTest, looksUpTheLanguageClass) {
    // Here the script alone picks the Traditional class: zh-TW gives zh, and zh-Hant-CN gives
    // zh_Hant whatever its region.
    const struct {
        const char* tag;
        const char* localeName;
    } cases[] = {{"de", "de"},
                 {"en-US", "en"},
                 {"fr", "fr"},
                 {"ja", "ja"},
                 {"ko", "ko"},
                 {"th", "th"},
                 {"vi", "vi"},
                 {"zh", "zh"},
                 {"zh-TW", "zh"},
                 {"zh-Hans", "zh"},
                 {"zh-Hant", "zh_Hant"},
                 {"zh-Hant-CN", "zh_Hant"},
                 {"zh-Hant-TW", "zh_Hant"}};
    for (const auto& c : cases) {
        const Locale locale = Locale::fromTag(QString::fromUtf8(c.tag));
        EXPECT_EQ(lookupAppLocalizations(locale)->localeName(), QString::fromUtf8(c.localeName)) << c.tag;
        EXPECT_EQ(lookupPeerLocalizations(locale)->localeName(), QString::fromUtf8(c.localeName)) << c.tag;
    }
    // Checks the class as well as the name it reports. The temporary owner lives to the end of the
    // full expression, which keeps get() valid during the cast.
    EXPECT_NE(dynamic_cast<AppLocalizationsZhHant*>(lookupAppLocalizations(Locale::fromTag(u"zh-Hant")).get()),
              nullptr);
}

TEST(LocaleTest, lookupOfAnUnsupportedLanguageNamesItAndTheCatalogue) {
    const struct {
        std::function<void()> lookup;
        const char* start;
    } cases[] = {
        {[] { lookupAppLocalizations(Locale::fromTag(u"pt-BR")); },
         "AppLocalizations.delegate failed to load unsupported locale \"pt_BR\". This is likely an issue with the "
         "localizations generation tool. "},
        {[] { lookupPeerLocalizations(Locale::fromTag(u"es")); },
         "PeerLocalizations.delegate failed to load unsupported locale \"es\". This is likely an issue with the "
         "localizations generation tool. "},
    };
    for (const auto& c : cases) {
        try {
            c.lookup();
            // Reached when the lookup returns normally. Unlike FAIL, this lets the loop go on to
            // the next case.
            ADD_FAILURE() << "no error for " << c.start;
        } catch (const UnsupportedLocaleError& error) {
            EXPECT_TRUE(QByteArray(error.what()).startsWith(c.start)) << error.what();
        }
    }
}

}  // namespace
}  // namespace tl
