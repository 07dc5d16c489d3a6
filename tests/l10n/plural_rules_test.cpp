/*
 * Checks which plural form a count selects in each language and that the catalogues' counted
 * messages follow that choice. selectPluralForm gets the language, the count and the forms a
 * message has; the later tests go through whole catalogues, where the choice shows up as text. The
 * last test does the same for the words that name today and the days before it.
 */
#include "app/l10n/plural_rules.h"
#include "tests/l10n/l10n_test_support.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(PluralRulesTest, exactNumbersComeFirstThenTheLanguageRule) {
    using enum PluralForm;
    // A flag says that the message spells out that form. Other has no flag here because it is the
    // fallback: with no flags set, a count of 1 gives Other.
    const PluralForms oneOther{.one = true};
    const PluralForms zeroOneOther{.zero = true, .one = true};
    const PluralForms zeroOther{.zero = true};
    const PluralForms days{.zero = true, .one = true, .two = true};
    // An exact form wins whatever the language's grammar: days at 2 gives Two in German. Without
    // that form the count falls through, so English 0 with oneOther gives Other. A negative count
    // is not matched by its absolute value: -1 gives Other, not One.
    const struct {
        const char* language;
        PluralForms forms;
        qint64 count;
        PluralForm expected;
    } cases[] = {
        {"en", oneOther, 1, One},
        {"en", oneOther, 2, Other},
        {"en", oneOther, 0, Other},
        {"en", zeroOneOther, 0, Zero},
        {"en", oneOther, 1234, Other},
        {"en", oneOther, -1, Other},
        {"de", oneOther, 1, One},
        {"de", oneOther, 0, Other},
        {"fr", oneOther, 1, One},
        {"fr", oneOther, 2, Other},
        {"fr", zeroOneOther, 0, Zero},
        // French counts 0 as "one", but a one form spells the digit 1: 0 takes the form that shows the count.
        {"fr", oneOther, 0, Other},
        {"ja", zeroOther, 0, Zero},
        {"ja", zeroOther, 1, Other},
        {"ja", zeroOther, 2, Other},
        {"ko", zeroOther, 1000, Other},
        {"ko", {}, 1, Other},
        {"th", days, 2, Two},
        {"th", days, 3, Other},
        {"zh", days, 2, Two},
        {"zh_Hant", days, 2, Two},
        {"zh_Hant", days, 1, One},
        {"zh_Hant", zeroOther, 5, Other},
        {"vi", zeroOther, 1, Other},
        {"de", days, 2, Two},
        {"en", days, 3, Other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selectPluralForm(QString::fromUtf8(c.language), c.count, c.forms), c.expected)
            << c.language << " " << c.count;
    }
}

TEST(PluralRulesTest, countMessagesFollowTheFormsOfEachLanguage) {
    const auto en = appCatalogue("en");
    const auto de = appCatalogue("de");
    const auto fr = appCatalogue("fr");
    const auto ja = appCatalogue("ja");
    const auto ko = appCatalogue("ko");
    EXPECT_EQ(en->itemCount(1), "1 item");
    EXPECT_EQ(en->itemCount(0), "0 items");
    EXPECT_EQ(en->itemCount(2), "2 items");
    // The number is written without grouping separators and keeps its sign.
    EXPECT_EQ(en->itemCount(1234), "1234 items");
    EXPECT_EQ(en->itemCount(-3), "-3 items");
    EXPECT_EQ(de->itemCount(1), "1 Objekt");
    EXPECT_EQ(de->itemCount(2), "2 Objekte");
    EXPECT_EQ(fr->itemCount(1), "1 élément");
    EXPECT_EQ(fr->itemCount(0), "0 éléments");
    // This message has a zero form, so 0 becomes a sentence without a number; itemCount has none
    // and shows the digit.
    EXPECT_EQ(fr->browsersSignedIn(0), "Aucun navigateur connecté pour l’instant");
    EXPECT_EQ(en->browsersSignedIn(0), "No browser signed in yet");
    EXPECT_EQ(en->browsersSignedIn(1), "1 browser signed in");
    EXPECT_EQ(ko->browsersSignedIn(1), "브라우저 1개 로그인됨");
    EXPECT_EQ(en->dayCount(0), "Today");
    EXPECT_EQ(en->dayCount(1), "1 day");
    EXPECT_EQ(en->dayCount(30), "30 days");
    // Neither language has a separate singular in this message, so 1 reads like 1000 apart from
    // the digits.
    for (const int count : {1, 2, 1000}) {
        EXPECT_EQ(ja->itemCount(count), QString::number(count) + " 項目");
        EXPECT_EQ(appCatalogue("zh_Hant")->itemCount(count), QString::number(count) + " 項");
    }
    for (const char* language : kLanguages) {
        // Holds each catalogue to a zero form for this message: the general form would show the
        // digit 0.
        EXPECT_FALSE(appCatalogue(language)->browsersSignedIn(0).contains(u'0')) << language;
        // Counts are ASCII digits in every language, Thai included.
        EXPECT_TRUE(appCatalogue(language)->itemCount(1234).contains("1234")) << language;
    }

    const auto peerEn = peerCatalogue("en");
    EXPECT_EQ(peerEn->itemsFailed(1), "1 didn't arrive");
    EXPECT_EQ(peerCatalogue("de")->itemsFailed(1), "1 nicht angekommen");
    EXPECT_EQ(peerEn->andMoreFiles(1), "and 1 more file");
    EXPECT_EQ(peerEn->andMoreFiles(2), "and 2 more files");
    // The device name brings its own apostrophe and quotation marks and appears unchanged, while
    // the count still selects the singular.
    EXPECT_EQ(peerEn->wantsToSendLocked("Ana’s “Phone”", 1), "Ana’s “Phone” wants to send 1 item. Unlock to respond.");
    EXPECT_EQ(peerCatalogue("fr")->itemsToDevice("PC", 0), "0 éléments à PC");
}

TEST(PluralRulesTest, relativeDayWordsByLanguage) {
    // An empty dayBefore means that the catalogue has no word for two days ago; Thai and both
    // Chinese catalogues have one.
    const struct {
        const char* language;
        const char* today;
        const char* yesterday;
        const char* dayBefore;
    } cases[] = {
        {"de", "Heute", "Gestern", ""},   {"en", "Today", "Yesterday", ""}, {"fr", "Aujourd’hui", "Hier", ""},
        {"ja", "今日", "昨日", ""},       {"ko", "오늘", "어제", ""},       {"th", "วันนี้", "เมื่อวาน", "เมื่อวานซืน"},
        {"vi", "Hôm nay", "Hôm qua", ""}, {"zh", "今天", "昨天", "前天"},   {"zh_Hant", "今天", "昨天", "前天"},
    };
    for (const auto& c : cases) {
        const auto catalogue = appCatalogue(c.language);
        EXPECT_EQ(catalogue->relativeDay(0), QString::fromUtf8(c.today)) << c.language;
        EXPECT_EQ(catalogue->relativeDay(1), QString::fromUtf8(c.yesterday)) << c.language;
        // An empty and a null QString compare equal, so an empty table entry matches either.
        EXPECT_EQ(catalogue->relativeDay(2), QString::fromUtf8(c.dayBefore)) << c.language;
        // Three and 21 days lie past the last word in each language, and the result is empty.
        EXPECT_EQ(catalogue->relativeDay(3), QString()) << c.language;
        EXPECT_EQ(catalogue->relativeDay(21), QString()) << c.language;
    }
}

}  // namespace
}  // namespace tl
