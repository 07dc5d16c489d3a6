/*
 * Exercises the small text helpers one at a time: random tokens, hashes, short ids, comparison,
 * truncation to a byte limit, and a few predicates and callbacks. The tests share no state and can
 * run in any order. Where a function has several edge cases, a table of inputs and expected
 * results is looped over, and the input is streamed into the failure message to show which row
 * broke.
 */
#include "app/core/utilities.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(RandomToken, LengthFollowsByteCountAndUsesUrlSafeAlphabet) {
    // Six bits fit in a character and no padding is added, so the length rounds up: 32 bytes are
    // 256 bits and need 43 characters, 1 byte needs 2, 16 bytes need 22.
    const std::pair<int, int> cases[] = {{32, 43}, {0, 0}, {1, 2}, {16, 22}};
    for (const auto& [bytes, characters] : cases) EXPECT_EQ(randomToken(bytes).size(), characters) << bytes;

    const QString token = randomToken();
    // The anchors make the whole token count, and 43 characters mean that the default size is 32
    // bytes.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(token).hasMatch())
        << token.toStdString();
    EXPECT_NE(token, randomToken());
}

TEST(TokenHash, HashesUtf8BytesAsLowerCaseHex) {
    EXPECT_EQ(tokenHash(QString()), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(tokenHash(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // "é" is C3 A9 in UTF-8; hashing its UTF-16 unit or Latin-1 byte would give another digest.
    EXPECT_EQ(tokenHash(QStringLiteral("é")), sha256Hex(QByteArray("\xC3\xA9")));
    EXPECT_NE(tokenHash(QStringLiteral("é")), sha256Hex(QByteArray("\xE9")));
    // Comparing the digest with its own lower-case form fails on any upper-case hex digit.
    EXPECT_EQ(sha256Hex(QByteArray("abc")), sha256Hex(QByteArray("abc")).toLower());
}

TEST(ShortId, KeepsAtMostEightCharacters) {
    EXPECT_EQ(shortId(QStringLiteral("abcdefgh")), QStringLiteral("abcdefgh"));
    EXPECT_EQ(shortId(QStringLiteral("abcdefghi")), QStringLiteral("abcdefgh"));
    EXPECT_EQ(shortId(QStringLiteral("ab")), QStringLiteral("ab"));
    EXPECT_EQ(shortId(QString()), QString());
}

TEST(ConstantTimeEquals, IsPlainEqualityOfTheCodeUnits) {
    // The unequal rows differ in the last unit, the first unit, the length in both directions, and
    // case, so comparing only a shared prefix would fail.
    const struct {
        const char16_t* a;
        const char16_t* b;
        bool equal;
    } cases[] = {
        {u"", u"", true},          {u"abc", u"abc", true},  {u"abc", u"abd", false}, {u"abc", u"xbc", false},
        {u"abc", u"ab", false},    {u"ab", u"abc", false},  {u"abc", u"ABC", false}, {u"\u00e9", u"e", false},
        {u"\u00e9", u"\u00e9", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(constantTimeEquals(QStringView(c.a), QStringView(c.b)), c.equal)
            << QString::fromUtf16(c.a).toStdString() << " / " << QString::fromUtf16(c.b).toStdString();
}

TEST(TruncateUtf8, CutsWholeCodePointsToTheByteLimit) {
    struct Case {
        QString text;
        int limit;
        QString expected;
    };
    // The limit counts UTF-8 bytes, and zero or a negative limit gives an empty string.
    const Case cases[] = {
        {QStringLiteral("hello"), 5, QStringLiteral("hello")},
        {QStringLiteral("hello"), 10, QStringLiteral("hello")},
        {QStringLiteral("hello"), 0, QString()},
        {QStringLiteral("hello"), -3, QString()},
        // "€" takes three bytes: 2 + 3 = 5 bytes, one over a limit of 4, so the whole sign goes.
        {QStringLiteral("ab€"), 4, QStringLiteral("ab")},
        // A character outside the BMP (four bytes, two UTF-16 units) is never split.
        {QStringLiteral("a😀b"), 4, QStringLiteral("a")},
        {QStringLiteral("a😀b"), 5, QStringLiteral("a😀")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(truncateUtf8(c.text, c.limit), c.expected) << c.text.toStdString() << " / " << c.limit;
}

TEST(SharedCallbacks, BehaveAsTheirNamesSay) {
    EXPECT_FALSE(isNonEmptyText(QString()));
    // A lone space counts as text, so nothing is trimmed first.
    EXPECT_TRUE(isNonEmptyText(QStringLiteral(" ")));
    EXPECT_EQ(plusOne(41), 42);
    // Inside brackets the dot and star are literal, so the match is the dot in the middle.
    const auto match = QRegularExpression(QStringLiteral("[.*]")).match(QStringLiteral("a.b"));
    EXPECT_EQ(escapeMatch(match), QStringLiteral("\\."));
    const std::vector<std::pair<QString, int>> entries{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}};
    EXPECT_EQ(std::find_if(entries.begin(), entries.end(), hasKey(QStringLiteral("b")))->second, 2);
}

}  // namespace
}  // namespace tl
