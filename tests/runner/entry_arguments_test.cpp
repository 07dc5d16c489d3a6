/*
 * Runs collectEntryArguments over a table of argument vectors: the program name is dropped, and
 * the others keep their number and order.
 */
#include "runner/entry_arguments.h"

#include <gmock/gmock.h>

namespace tl {
namespace {

TEST(EntryArgumentsTest, copiesTheArgumentsAfterTheProgramNameAsUtf8) {
    // The byte FF cannot occur in UTF-8, so "a\xff" becomes empty as a whole, and "z" still comes
    // second.
    const struct {
        const char* name;
        std::vector<const char*> argv;
        QStringList expected;
    } cases[] = {
        {"no arguments", {"tessa_line_desktop"}, {}},
        {"two in order", {"tessa_line_desktop", "--a", "b c"}, {QStringLiteral("--a"), QStringLiteral("b c")}},
        {"empty argument kept", {"tessa_line_desktop", "", "x"}, {QString(), QStringLiteral("x")}},
        {"UTF-8", {"tessa_line_desktop", "caf\xc3\xa9"}, {QStringLiteral("caf\u00e9")}},
        {"invalid UTF-8 becomes empty", {"tessa_line_desktop", "a\xff", "z"}, {QString(), QStringLiteral("z")}},
        {"Qt's own options are kept",
         {"tessa_line_desktop", "-platform", "offscreen"},
         {QStringLiteral("-platform"), QStringLiteral("offscreen")}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The count includes the program name, as argc does. The vectors have no closing null
        // pointer, so only the count marks the end.
        EXPECT_EQ(collectEntryArguments(static_cast<int>(entry.argv.size()), entry.argv.data()), entry.expected);
    }
}

}  // namespace
}  // namespace tl
