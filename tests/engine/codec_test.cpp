#include "engine/standard_codec.h"
#include "tests/engine/codec_test_support.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

namespace tl {

void PrintTo(const EncodableValue& value, std::ostream* out) { *out << value.toString().toStdString(); }

namespace {

using test::hex;

std::optional<EncodableValue> decodeExact(const QByteArray& bytes) {
    return test::decodeExact(bytes, StandardCodec::decode);
}

struct Golden {
    const char* name;
    EncodableValue value;
    QByteArray bytes;
};

std::vector<Golden> goldens() {
    return {
        {"null", EncodableValue(), hex("4e")},
        {"false", EncodableValue(false), hex("46")},
        {"true", EncodableValue(true), hex("54")},
        {"int32", EncodableValue(qint32(-2)), hex("69 feffffff")},
        {"int32 max", EncodableValue(std::numeric_limits<qint32>::max()), hex("69 ffffff7f")},
        {"int64 small", EncodableValue(qint64(1)), hex("6c 0100000000000000")},
        {"int64 min", EncodableValue(std::numeric_limits<qint64>::min()), hex("6c 0000000000000080")},
        {"float64", EncodableValue(1.5), hex("64 000000000000f83f")},
        {"float64 negative zero", EncodableValue(-0.0), hex("64 0000000000000080")},
        {"empty string", EncodableValue(QString()), hex("73 00")},
        {"string", EncodableValue(QStringLiteral("h\u00e9")), hex("73 03 68c3a9")},
        {"string with a leading byte-order mark", EncodableValue(QStringLiteral("\ufeffa")), hex("73 04 efbbbf61")},
        {"string beyond the basic plane", EncodableValue(QString::fromUtf8("\xf0\x9f\x93\xb7")), hex("73 04 f09f93b7")},
        {"uint8 list", EncodableValue(QByteArray::fromHex("00ff")), hex("62 02 00ff")},
        {"int32 list", EncodableValue(std::vector<qint32>{1, -1}), hex("49 02 01000000 ffffffff")},
        {"int64 list", EncodableValue(std::vector<qint64>{2}), hex("4c 01 0200000000000000")},
        {"float32 list", EncodableValue(std::vector<float>{1.0f, -2.0f}), hex("66 02 0000803f 000000c0")},
        {"float64 list", EncodableValue(std::vector<double>{0.25}), hex("44 01 000000000000d03f")},
        {"empty list", EncodableValue(EncodableList{}), hex("5b 00")},
        {"list", EncodableValue(EncodableList{EncodableValue(qint32(1)), EncodableValue("a"), EncodableValue()}),
         hex("5b 03 69 01000000 73 01 61 4e")},
        {"map in key order",
         EncodableValue(EncodableMap{{EncodableValue("size"), EncodableValue(qint32(256))},
                                     {EncodableValue("out"), EncodableValue("/t")},
                                     {EncodableValue(qint64(7)), EncodableValue(true)}}),
         // int64 keys sort before strings; "out" before "size".
         hex("7b 03 6c 0700000000000000 54 73 03 6f7574 73 02 2f74 73 04 73697a65 69 00010000")},
        {"size of two bytes", EncodableValue(QByteArray(200, 'x')), hex("62 c801") + QByteArray(200, 'x')},
    };
}

TEST(StandardCodecTest, encodesEveryKindToItsGoldenBytesAndBack) {
    for (const Golden& golden : goldens()) {
        SCOPED_TRACE(golden.name);
        EXPECT_EQ(StandardCodec::encode(golden.value).toHex(' '), golden.bytes.toHex(' '));
        const std::optional<EncodableValue> decoded = decodeExact(golden.bytes);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, golden.value);
        EXPECT_EQ(decoded->kind(), golden.value.kind());
    }
}

TEST(StandardCodecTest, keepsThirtyTwoAndSixtyFourBitIntegersApart) {
    const EncodableValue small(qint32(5));
    const EncodableValue wide(qint64(5));
    EXPECT_NE(small, wide);
    EXPECT_EQ(decodeExact(StandardCodec::encode(small))->kind(), EncodableValue::Kind::int32);
    EXPECT_EQ(decodeExact(StandardCodec::encode(wide))->kind(), EncodableValue::Kind::int64);
    EXPECT_EQ(small.toInteger(), 5);
    EXPECT_EQ(wide.toInteger(), 5);
    EncodableMap both{{small, EncodableValue("narrow")}, {wide, EncodableValue("wide")}};
    EXPECT_EQ(both.size(), 2u);
    EXPECT_EQ(*decodeExact(StandardCodec::encode(EncodableValue(both))), EncodableValue(both));
}

TEST(StandardCodecTest, roundTripsNestedValuesAndSpecialDoubles) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const EncodableValue value(EncodableMap{
        {EncodableValue(EncodableList{EncodableValue(qint32(1))}), EncodableValue("list key")},
        {EncodableValue(), EncodableValue(EncodableMap{{EncodableValue(true), EncodableValue(QByteArray())}})},
        {EncodableValue("doubles"), EncodableValue(std::vector<double>{nan, -infinity, -0.0, 0.0})},
        {EncodableValue("nested"),
         EncodableValue(EncodableList{EncodableValue(EncodableList{}), EncodableValue(EncodableMap{}),
                                      EncodableValue(std::vector<float>{}), EncodableValue(nan)})},
    });
    const std::optional<EncodableValue> decoded = decodeExact(StandardCodec::encode(value));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, value);
    const auto* doubles = decoded->find(QStringLiteral("doubles"))->getIf<std::vector<double>>();
    ASSERT_NE(doubles, nullptr);
    EXPECT_TRUE(std::isnan((*doubles)[0]));
    EXPECT_TRUE(std::signbit((*doubles)[2]));
    EXPECT_FALSE(std::signbit((*doubles)[3]));
}

TEST(StandardCodecTest, findMatchesOnlyTextKeys) {
    const EncodableValue map(EncodableMap{{EncodableValue("size"), EncodableValue(qint32(1))},
                                          {EncodableValue(qint32(2)), EncodableValue("two")}});
    ASSERT_NE(map.find(QStringLiteral("size")), nullptr);
    EXPECT_EQ(*map.find(QStringLiteral("size")), EncodableValue(qint32(1)));
    EXPECT_EQ(map.find(QStringLiteral("2")), nullptr);
    EXPECT_EQ(EncodableValue("size").find(QStringLiteral("size")), nullptr);
}

TEST(StandardCodecTest, rejectsEveryCutOfEveryGolden) {
    for (const Golden& golden : goldens()) {
        for (qsizetype length = 0; length < golden.bytes.size(); ++length) {
            SCOPED_TRACE(std::string(golden.name) + " cut at " + std::to_string(length));
            EXPECT_FALSE(decodeExact(golden.bytes.left(length)).has_value());
        }
    }
}

TEST(StandardCodecTest, rejectsMalformedInput) {
    test::expectRejected(
        {
            {"unknown tag", hex("00")},
            {"bytes after the value", hex("4e 4e")},
            {"string size beyond the end", hex("73 05 6162")},
            {"size not in its shortest form", hex("73 8000")},
            {"size of more than five bytes", hex("62 8080808080 00")},
            {"size above 2^31 - 1", hex("62 ffffffff0f")},
            {"invalid UTF-8", hex("73 02 c328")},
            {"UTF-8 surrogate", hex("73 03 eda080")},
            {"overlong UTF-8", hex("73 02 c0af")},
            {"int32 list longer than its bytes", hex("49 02 01000000")},
            {"huge int64 list count", hex("4c ffffffff07 00")},
            {"huge list count", hex("5b ffffffff07 4e")},
            {"map count beyond its entries", hex("7b 02 4e 4e 4e")},
            {"map key given twice", hex("7b 02 73 01 61 4e 73 01 61 54")},
            {"list element malformed", hex("5b 01 ff")},
        },
        StandardCodec::decode);
}

TEST(StandardCodecTest, decodeAtReadsOneValueAndMovesOn) {
    const QByteArray bytes = hex("69 01000000 73 01 61");
    qsizetype offset = 0;
    EXPECT_EQ(StandardCodec::decodeAt(bytes, offset), EncodableValue(qint32(1)));
    EXPECT_EQ(offset, 5);
    EXPECT_EQ(StandardCodec::decodeAt(bytes, offset), EncodableValue("a"));
    EXPECT_EQ(offset, bytes.size());
    EXPECT_FALSE(StandardCodec::decodeAt(bytes, offset).has_value());
}

TEST(EncodableValueTest, ordersKindsFirstAndDoublesTotally) {
    EXPECT_LT(EncodableValue(), EncodableValue(false));
    EXPECT_LT(EncodableValue(true), EncodableValue(qint32(0)));
    EXPECT_LT(EncodableValue(qint32(9)), EncodableValue(qint64(0)));
    EXPECT_LT(EncodableValue(-0.0), EncodableValue(0.0));
    EXPECT_EQ(EncodableValue(std::nan("")), EncodableValue(std::nan("")));
    EXPECT_LT(EncodableValue(std::numeric_limits<double>::infinity()), EncodableValue(std::nan("")));
    EXPECT_EQ(EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(qint64(5))}}).toString(),
              QStringLiteral("{\"a\": 5L}"));
}

}  // namespace
}  // namespace tl
