#include "app/database/store/safe_folder_name.h"

#include "tests/database/store/print_qstring.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(SafeFolderName, MakesNamesThatWindowsAccepts) {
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
    for (const auto& [name, expected] : cases) EXPECT_EQ(safeFolderName(name), expected) << name.toStdString();
}

TEST(SafeFolderName, UsesTheGivenFallback) {
    EXPECT_EQ(safeFolderName(QStringLiteral(". ."), QStringLiteral("Album")), QStringLiteral("Album"));
    EXPECT_EQ(safeFolderName(QStringLiteral("Trips"), QStringLiteral("Album")), QStringLiteral("Trips"));
}

}  // namespace
}  // namespace tl
