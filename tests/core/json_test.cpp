/*
 * Checks the depth limit on JSON text and the short summaries made of JSON values. Each depth case
 * goes through three entry points, the bare scan, the parser that gives an empty result and the
 * one that throws, and they must agree. The limit is read from the code's own constant, so the
 * cases move with it.
 */
#include "app/core/format_error.h"
#include "app/core/json.h"
#include "tests/database/store/print_qstring.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

QByteArray nested(int levels, const QByteArray& inner = {}) {
    return QByteArray(levels, '[') + inner + QByteArray(levels, ']');
}

TEST(JsonTest, BodiesNestedBeyondTheLimitAreRefusedBeforeTheyAreParsed) {
    // The outer object is a level too, so kMaxJsonDepth - 1 arrays inside it land exactly on the
    // limit and one more exceeds it.
    const struct {
        const char* what;
        QByteArray text;
        bool tooDeep;
    } cases[] = {
        {"at the limit", "{\"a\":" + nested(kMaxJsonDepth - 1) + "}", false},
        {"one beyond", "{\"a\":" + nested(kMaxJsonDepth) + "}", true},
        {"objects count too", "{\"a\":" + QByteArray(kMaxJsonDepth, '{').replace("{", "{\"b\":") + "1}", true},
        {"brackets inside strings do not count", "{\"a\":\"" + QByteArray(1000, '[') + "\"}", false},
        {"an escaped quote does not end the string", "{\"a\":\"\\\"" + QByteArray(1000, '[') + "\"}", false},
        {"thirty thousand levels", "{\"assets\":" + nested(30000) + "}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const char* begin = c.text.constData();
        EXPECT_EQ(nestsDeeperThan(begin, begin + c.text.size(), kMaxJsonDepth), c.tooDeep);
        EXPECT_EQ(!parseJson(c.text).has_value(), c.tooDeep);
        try {
            parseJsonObjectBody(c.text);
            EXPECT_FALSE(c.tooDeep);
        } catch (const FormatError& e) {
            EXPECT_TRUE(c.tooDeep) << e.what();
            // The "objects count too" text closes only one of its braces, so it is bad JSON as
            // well. Getting this message for it shows that depth is judged before syntax.
            EXPECT_EQ(e.message(), QStringLiteral("JSON nested too deeply"));
        }
    }
    // An array is valid JSON but not an object, the second text breaks off, and the byte ff never
    // occurs in UTF-8.
    for (const QByteArray& bad : {QByteArray("[1]"), QByteArray("{\"a\":"), QByteArray("{\"a\":\"\xff\"}")})
        EXPECT_THROW(parseJsonObjectBody(bad), FormatError) << bad.toStdString();
}

TEST(JsonTest, ASummaryNamesContainersByKindAndCutsLongText) {
    EXPECT_EQ(jsonValueSummary(Json::parse(nested(60).toStdString())), QStringLiteral("(array)"));
    EXPECT_EQ(jsonValueSummary(Json::object({{"a", 1}})), QStringLiteral("(object)"));
    EXPECT_EQ(jsonValueSummary(Json(7)), QStringLiteral("7"));
    EXPECT_EQ(jsonValueSummary(Json(nullptr)), QStringLiteral("null"));
    EXPECT_EQ(jsonValueSummary(Json("short")), QStringLiteral("short"));
    EXPECT_EQ(jsonValueSummary(Json(std::string(100, 'x'))), QString(40, QLatin1Char('x')) + QChar(0x2026));
    // A character outside the basic plane at the cut is kept whole or left out whole, never halved.
    const QString emoji = QString(39, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("yy");
    // The 39 x's fill UTF-16 units 0 to 38 and the emoji takes 39 and 40. A cut after 40 units
    // would split that pair, so the text ends after 39.
    const QString cut = jsonValueSummary(Json(emoji.toStdString()));
    EXPECT_EQ(cut, QString(39, QLatin1Char('x')) + QChar(0x2026));
}

}  // namespace
}  // namespace tl
