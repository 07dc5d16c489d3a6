#include "app/model/item_id_token.h"

#include "tests/database/store/print_qstring.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(ItemIdToken, EncodesDeviceNewlineAssetAsUnpaddedBase64Url) {
    EXPECT_EQ(encodeItemId({QStringLiteral("ab"), QStringLiteral("x")}), QStringLiteral("YWIKeA"));
    // UTF-8 C3 BB C3 BF ends in the sextet 63, written "_" (the standard alphabet writes "/").
    EXPECT_EQ(encodeItemId({QStringLiteral("a"), QStringLiteral("\u00fb\u00ff")}), QStringLiteral("YQrDu8O_"));
}

TEST(ItemIdToken, DecodingGivesBackEveryEncodedPair) {
    const ItemId items[] = {
        {QStringLiteral("ab"), QStringLiteral("x")},
        {QStringLiteral("imported"), QStringLiteral("Pixel 8/2024/IMG_0001")},
        {QStringLiteral("\u00e9t\u00e9"), QStringLiteral("\U0001F4F7 1")},
        {QStringLiteral("a"), QStringLiteral("b\nc")},  // a newline in the asset id stays with it
        {QStringLiteral("p"), QStringLiteral("qr")},    // lengths that need one and two "=" when padded
        {QStringLiteral("p"), QStringLiteral("q")},
    };
    for (const ItemId& item : items) {
        const std::optional<ItemId> decoded = decodeItemId(encodeItemId(item));
        ASSERT_TRUE(decoded.has_value()) << item.toString().toStdString();
        EXPECT_EQ(*decoded, item);
    }
}

TEST(ItemIdToken, MalformedTokensGiveNothing) {
    const QString tooLong = QString(1025, QLatin1Char('A'));
    const QString cases[] = {
        QString(),                       // empty
        tooLong,                         // over 1,024 characters
        QStringLiteral("YWIK"),          // "ab\n": the newline is last
        QStringLiteral("CmFi"),          // "\nab": the newline is first
        QStringLiteral("YWJj"),          // "abc": no newline
        QStringLiteral("!!!!"),          // not base64
        QStringLiteral("YWIKe"),         // one character left over: not a whole byte
        QStringLiteral("YW=KeA"),        // "=" in the middle
        QStringLiteral("_-8KYQ"),        // bytes FF EF ... are not UTF-8
        QStringLiteral("YWIKeA==="),     // three "="
        QStringLiteral("YWIKeA=A"),      // data after "="
        QStringLiteral("YWIK eA"),       // a blank inside
        QStringLiteral("YWIKeA\n"),      // a line feed after the token
        QStringLiteral("YWIKe\u00e9A"),  // a character outside base64's alphabet and outside ASCII
    };
    for (const QString& token : cases) EXPECT_FALSE(decodeItemId(token).has_value()) << token.toStdString();
}

TEST(ItemIdToken, AcceptsPaddingTheStandardAlphabetAndTheLongestToken) {
    for (const QString& padded : {QStringLiteral("YWIKeA="), QStringLiteral("YWIKeA==")})
        EXPECT_EQ(decodeItemId(padded), (ItemId{QStringLiteral("ab"), QStringLiteral("x")})) << padded.toStdString();
    const QString url = encodeItemId({QStringLiteral("a"), QStringLiteral("\u00fb\u00ff")});
    QString standard = url;
    standard.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    EXPECT_EQ(decodeItemId(standard), decodeItemId(url));

    const ItemId longest{QStringLiteral("d"), QString(765, QLatin1Char('z'))};  // 767 bytes: 1,023 characters
    EXPECT_EQ(encodeItemId(longest).size(), 1023);
    EXPECT_EQ(decodeItemId(encodeItemId(longest)), longest);
    const ItemId tooLong{QStringLiteral("d"), QString(767, QLatin1Char('z'))};  // 769 bytes: 1,026 characters
    EXPECT_FALSE(decodeItemId(encodeItemId(tooLong)).has_value());
}

}  // namespace
}  // namespace tl
