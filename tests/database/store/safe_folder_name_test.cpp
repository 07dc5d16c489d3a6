/*
 * Tables of inputs and expected results for turning arbitrary text into a usable folder name and
 * for fitting a file name into the length limit. safeFolderName replaces forbidden characters,
 * trims the ends, falls back to a default when nothing usable is left, marks reserved names, and
 * cuts the result to kMaxNameBytes. fitNameLength only shortens, taking what is too much from the
 * base so that the ending survives. Lengths are counted in bytes of UTF-8, not in characters.
 */
#include "app/database/store/safe_folder_name.h"

#include "tests/database/store/print_qstring.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(SafeFolderName, MakesNamesThatWindowsAccepts) {
    // Several rows depend on the order of the steps. "nul ." loses its dot and blank first, and
    // only then is it recognised as reserved and becomes "_nul". Reserved names match in either
    // case and also in front of an extension, as in "LPT1.txt". Each forbidden character turns
    // into one underscore of its own, so nine of them give nine.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Pixel 8"), QStringLiteral("Pixel 8")},
        {QStringLiteral("  Pixel 8  "), QStringLiteral("Pixel 8")},
        {QStringLiteral("Pixel 8\t"), QStringLiteral("Pixel 8_")},  // replaced before the trim
        {QStringLiteral("Pixel. . ."), QStringLiteral("Pixel")},    // trailing dots and blanks go
        {QStringLiteral("a/b:c"), QStringLiteral("a_b_c")},
        {QStringLiteral("<>:\"/\\|?*"), QStringLiteral("_________")},
        {QStringLiteral("tab\there\x01"), QStringLiteral("tab_here_")},  // control characters
        {QStringLiteral("\x1f"), QStringLiteral("_")},
        {QStringLiteral("..."), QStringLiteral("Device")},  // only dots
        {QString(), QStringLiteral("Device")},
        {QStringLiteral("   "), QStringLiteral("Device")},
        {QStringLiteral(".hidden"), QStringLiteral("Device")},  // a leading dot
        {QStringLiteral("con"), QStringLiteral("_con")},
        {QStringLiteral("LPT1.txt"), QStringLiteral("_LPT1.txt")},
        {QStringLiteral("Aux"), QStringLiteral("_Aux")},
        {QStringLiteral("com0"), QStringLiteral("_com0")},
        {QStringLiteral("COM10"), QStringLiteral("COM10")},  // only one digit is reserved
        {QStringLiteral("CONSOLE"), QStringLiteral("CONSOLE")},
        {QStringLiteral("nul ."), QStringLiteral("_nul")},  // reserved once the end is cut
        {QStringLiteral("\u00c9t\u00e9 \U0001F4F7"), QStringLiteral("\u00c9t\u00e9 \U0001F4F7")},
    };
    // These cases have no description, so the input itself is printed when one fails.
    for (const auto& [name, expected] : cases) EXPECT_EQ(safeFolderName(name), expected) << name.toStdString();
}

TEST(SafeFolderName, LongNamesAreCutToWhatFileSystemsTakeOnACharacterBoundary) {
    // 85 of these make exactly 255 bytes, so the 86th no longer fits.
    const QString a = QStringLiteral("\u3042");  // three bytes of UTF-8
    const QString x = QStringLiteral("x");
    const QString smile = QStringLiteral("\U0001F600");  // four bytes, two UTF-16 units
    // One grapheme of five code points and 18 bytes: man, joiner, woman, joiner, girl.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    struct Case {
        const char* what;
        QString name;
        QString expected;
    };
    // The limit is 255 bytes. 253 letters and a four-byte emoji make 257, so the emoji goes whole;
    // with 251 letters it ends at 255 and stays. 240 letters and the family make 258. Its first
    // two people would still fit at 251 bytes, but the cut takes the entire grapheme. After 250
    // letters and " . " another three-byte character would reach 256, and the blanks and dot left
    // at the end are trimmed again. The mark counts too: "_CON." leaves room for 250 letters.
    const Case cases[] = {
        {"300 ASCII characters", x.repeated(300), x.repeated(255)},
        {"128 three-byte characters (384 bytes)", a.repeated(128), a.repeated(85)},
        {"100 three-byte characters (300 bytes)", a.repeated(100), a.repeated(85)},
        {"a name of exactly 255 bytes stays whole", a.repeated(85), a.repeated(85)},
        {"255 ASCII characters stay whole", x.repeated(255), x.repeated(255)},
        {"an emoji across the limit goes whole", x.repeated(253) + smile, x.repeated(253)},
        {"an emoji that ends at the limit stays", x.repeated(251) + smile + x, x.repeated(251) + smile},
        {"a joined emoji is not split", x.repeated(240) + family, x.repeated(240)},
        {"blanks and dots the cut leaves at the end go", x.repeated(250) + QStringLiteral(" . ") + a.repeated(5),
         x.repeated(250)},
        {"a reserved name keeps its mark", QStringLiteral("CON.") + x.repeated(300),
         QStringLiteral("_CON.") + x.repeated(250)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString safe = safeFolderName(c.name);
        EXPECT_EQ(safe, c.expected);
        // Measured on the UTF-8 form, since QString::size() counts UTF-16 units and would pass
        // names that are too long in bytes.
        EXPECT_LE(safe.toUtf8().size(), kMaxNameBytes);
    }
}

TEST(FitNameLength, CutsTheBaseAndKeepsTheEnding) {
    const QString a = QStringLiteral("\u3042");
    const QString x = QStringLiteral("x");
    struct Case {
        const char* what;
        QString base;
        QString ending;
        QString expected;
    };
    // The ending is taken off the 255 bytes first. "_2.JPG" needs 6 and leaves 249 for the base. "
    // (2)" needs 4 and leaves 251, which holds 83 three-byte characters, or 249 bytes. A name that
    // fits is only joined: the dot and blank at the end of "name. " stay, unlike in
    // safeFolderName.
    const Case cases[] = {
        {"a short name is joined as it is", QStringLiteral("name"), QStringLiteral("_2.JPG"),
         QStringLiteral("name_2.JPG")},
        {"a short name keeps even an odd end", QStringLiteral("name. "), QStringLiteral(" (2)"),
         QStringLiteral("name.  (2)")},
        {"a long base keeps the collision suffix and the extension", x.repeated(300), QStringLiteral("_2.JPG"),
         x.repeated(249) + QStringLiteral("_2.JPG")},
        {"a long multi-byte base keeps its numbered suffix", a.repeated(128), QStringLiteral(" (2)"),
         a.repeated(83) + QStringLiteral(" (2)")},
        {"no ending", a.repeated(100), QString(), a.repeated(85)},
        {"a base of exactly the room left", x.repeated(251), QStringLiteral(" (2)"),
         x.repeated(251) + QStringLiteral(" (2)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString fitted = fitNameLength(c.base, c.ending);
        EXPECT_EQ(fitted, c.expected);
        // The limit applies to base and ending together, not to the base alone.
        EXPECT_LE(fitted.toUtf8().size(), kMaxNameBytes);
    }
}

TEST(SafeFolderName, UsesTheGivenFallback) {
    // Dots and blanks alone leave nothing to use, so the second argument is returned in place of
    // the default "Device".
    EXPECT_EQ(safeFolderName(QStringLiteral(". ."), QStringLiteral("Album")), QStringLiteral("Album"));
    // A usable name is returned as it is, and the fallback plays no part.
    EXPECT_EQ(safeFolderName(QStringLiteral("Trips"), QStringLiteral("Album")), QStringLiteral("Trips"));
}

}  // namespace
}  // namespace tl
