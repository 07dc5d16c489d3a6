/*
 * Checks the value codec in both directions, then its refusals, then the properties of
 * ChannelValue that the codec tests lean on. Most decoding goes through a helper that copies the
 * input to a block of exact size, so a truncated input has nothing readable behind it. Round-trip
 * checks compare whole values, which works for NaN because ChannelValue equality treats it as
 * equal to itself. The nesting tests cover the same limit twice, once for bytes being decoded and
 * once for values built in code.
 */
#include "engine/standard_codec.h"
#include "tests/engine/codec_goldens.h"
#include "tests/engine/codec_test_support.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

namespace tl {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ChannelValue. Inside the unnamed namespace below it would not be found, and failures would lose
// the readable text.
void PrintTo(const ChannelValue& value, std::ostream* out) { *out << value.toString().toStdString(); }

namespace {

using test::goldens;
using test::hex;

// Leaves the error pointer at its null default, for tests that care only whether a value came
// back.
std::optional<ChannelValue> decodeExact(const QByteArray& bytes) {
    return test::decodeExact(bytes, StandardCodec::decode);
}

TEST(StandardCodecTest, encodesEveryKindToItsGoldenBytesAndBack) {
    for (const auto& golden : goldens()) {
        SCOPED_TRACE(golden.name);
        // Compared as spaced hex so that a mismatch shows the differing bytes in readable form.
        EXPECT_EQ(StandardCodec::encode(golden.value).toHex(' '), golden.bytes.toHex(' '));
        const std::optional<ChannelValue> decoded = decodeExact(golden.bytes);
        // Must stop the test here, since the next lines dereference the optional.
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, golden.value);
        EXPECT_EQ(decoded->kind(), golden.value.kind());
    }
}

// The width is part of a value's identity: 5 is written as 69 and four bytes or as 6c and eight,
// and the two are unequal although toInteger gives 5 for both. As map keys they therefore stay two
// entries, and the round trip must not merge them.
TEST(StandardCodecTest, keepsThirtyTwoAndSixtyFourBitIntegersApart) {
    const ChannelValue small(qint32(5));
    const ChannelValue wide(qint64(5));
    EXPECT_NE(small, wide);
    EXPECT_EQ(decodeExact(StandardCodec::encode(small))->kind(), ChannelValue::Kind::int32);
    EXPECT_EQ(decodeExact(StandardCodec::encode(wide))->kind(), ChannelValue::Kind::int64);
    EXPECT_EQ(small.toInteger(), 5);
    EXPECT_EQ(wide.toInteger(), 5);
    ChannelMap both{{small, ChannelValue("narrow")}, {wide, ChannelValue("wide")}};
    EXPECT_EQ(both.size(), 2u);
    EXPECT_EQ(*decodeExact(StandardCodec::encode(ChannelValue(both))), ChannelValue(both));
}

TEST(StandardCodecTest, roundTripsNestedValuesAndSpecialDoubles) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Puts a list and a null in key position, and empty containers inside others, since keys may
    // be any kind of value and not just text.
    const ChannelValue value(ChannelMap{
        {ChannelValue(ChannelList{ChannelValue(qint32(1))}), ChannelValue("list key")},
        {ChannelValue(), ChannelValue(ChannelMap{{ChannelValue(true), ChannelValue(QByteArray())}})},
        {ChannelValue("doubles"), ChannelValue(std::vector<double>{nan, -infinity, -0.0, 0.0})},
        {ChannelValue("nested"), ChannelValue(ChannelList{ChannelValue(ChannelList{}), ChannelValue(ChannelMap{}),
                                                          ChannelValue(std::vector<float>{}), ChannelValue(nan)})},
    });
    const std::optional<ChannelValue> decoded = decodeExact(StandardCodec::encode(value));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, value);
    const auto* doubles = decoded->find(QStringLiteral("doubles"))->getIf<std::vector<double>>();
    ASSERT_NE(doubles, nullptr);
    // Checked apart from the equality above, by position in the list: NaN at 0, negative zero at 2
    // and positive zero at 3. Plain double comparison could not tell the two zeros apart.
    EXPECT_TRUE(std::isnan((*doubles)[0]));
    EXPECT_TRUE(std::signbit((*doubles)[2]));
    EXPECT_FALSE(std::signbit((*doubles)[3]));
}

TEST(StandardCodecTest, findMatchesOnlyTextKeys) {
    const ChannelValue map(
        ChannelMap{{ChannelValue("size"), ChannelValue(qint32(1))}, {ChannelValue(qint32(2)), ChannelValue("two")}});
    ASSERT_NE(map.find(QStringLiteral("size")), nullptr);
    EXPECT_EQ(*map.find(QStringLiteral("size")), ChannelValue(qint32(1)));
    // The map does hold the integer key 2, so this shows that a number is not matched through its
    // text form. The line after it shows that a value that is not a map gives null too.
    EXPECT_EQ(map.find(QStringLiteral("2")), nullptr);
    EXPECT_EQ(ChannelValue("size").find(QStringLiteral("size")), nullptr);
}

TEST(StandardCodecTest, rejectsEveryCutOfEveryGolden) {
    for (const auto& golden : goldens()) {
        // Stops one short of the full size, so each input is a proper prefix, beginning with the
        // empty one. The 203-byte golden alone gives 203 cuts, including one between the two bytes
        // of its size.
        for (qsizetype length = 0; length < golden.bytes.size(); ++length) {
            SCOPED_TRACE(std::string(golden.name) + " cut at " + std::to_string(length));
            EXPECT_FALSE(decodeExact(golden.bytes.left(length)).has_value());
        }
    }
}

TEST(StandardCodecTest, rejectsMalformedInput) {
    // Each row must fail as malformed; the helper presets the error to tooDeep, so the decoder has
    // to write it. In the size rows, 80 00 spells 0 in two bytes where one is enough, and ff ff ff
    // ff 0f is 2^32 - 1. The count ff ff ff ff 07 is 2^31 - 1, which is within range, so those
    // rows must fail because the bytes behind it are too few.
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

// Unlike decode, decodeAt accepts bytes after the value and advances the offset past what it read.
// The integer takes 5 bytes and the string 3, so the offset goes 0, 5, 8, and a further read at
// the end gives no value.
TEST(StandardCodecTest, decodeAtReadsOneValueAndMovesOn) {
    const QByteArray bytes = hex("69 01000000 73 01 61");
    qsizetype offset = 0;
    EXPECT_EQ(StandardCodec::decodeAt(bytes, offset), ChannelValue(qint32(1)));
    EXPECT_EQ(offset, 5);
    EXPECT_EQ(StandardCodec::decodeAt(bytes, offset), ChannelValue("a"));
    EXPECT_EQ(offset, bytes.size());
    EXPECT_FALSE(StandardCodec::decodeAt(bytes, offset).has_value());
}

// Lists, maps holding the next level as a value, and maps holding it as a key, `levels` deep.
QByteArray nestedLists(int levels) { return hex("5b01").repeated(levels) + hex("4e"); }
// Each level is a one-entry map with a null key, and its value is the next level. Two levels give
// 7b014e 7b014e 4e, where the last byte is the innermost value.
QByteArray nestedMapValues(int levels) { return hex("7b014e").repeated(levels) + hex("4e"); }
// The maps open one inside the other as keys, so their values come after all the openings. Two
// levels give 7b01 7b01 4e 4e 4e: the innermost key, then the inner and the outer map's value,
// hence levels + 1 nulls.
QByteArray nestedMapKeys(int levels) { return hex("7b01").repeated(levels) + hex("4e").repeated(levels + 1); }

TEST(StandardCodecTest, decodesNestingUpToTheLimitAndRefusesDeeper) {
    constexpr int limit = ChannelValue::kMaxNesting;
    const struct {
        const char* name;
        QByteArray (*bytes)(int levels);
    } shapes[] = {{"lists", nestedLists}, {"map values", nestedMapValues}, {"map keys", nestedMapKeys}};
    for (const auto& shape : shapes) {
        // The limit and its neighbour pin the exact boundary, and 25000 tries input far deeper
        // than a test of the boundary needs.
        for (const int levels : {limit, limit + 1, 25000}) {
            SCOPED_TRACE(std::string(shape.name) + " " + std::to_string(levels) + " deep");
            // Starts as the other error, so that tooDeep below can only come from the decoder.
            StandardCodec::DecodeError error = StandardCodec::DecodeError::malformed;
            const std::optional<ChannelValue> decoded =
                test::decodeExact(shape.bytes(levels), StandardCodec::decode, &error);
            if (levels <= limit) {
                ASSERT_TRUE(decoded.has_value());
                EXPECT_EQ(decoded->nesting(), levels);
                EXPECT_EQ(StandardCodec::encode(*decoded), shape.bytes(levels));
            } else {
                EXPECT_FALSE(decoded.has_value());
                EXPECT_EQ(error, StandardCodec::DecodeError::tooDeep);
            }
        }
    }
}

TEST(ChannelValueTest, cannotBeBuiltDeeperThanTheLimit) {
    // A scalar counts 0 and a container one more than its deepest content, even when empty. In the
    // map below, the inner list is 1, the list around it 2 and the map 3, so keys count as well as
    // values.
    EXPECT_EQ(ChannelValue(qint32(1)).nesting(), 0);
    EXPECT_EQ(ChannelValue(ChannelList{}).nesting(), 1);
    EXPECT_EQ(
        ChannelValue(ChannelMap{{ChannelValue(ChannelList{ChannelValue(ChannelList{})}), ChannelValue()}}).nesting(),
        3);

    // These two differ only in the innermost value, null against true, so comparing them has to
    // descend through all the levels before it finds an order.
    ChannelValue deepest;
    ChannelValue differentInside(true);
    for (int level = 0; level < ChannelValue::kMaxNesting; ++level) {
        deepest = ChannelValue(ChannelList{deepest});
        differentInside = ChannelValue(ChannelList{differentInside});
    }
    EXPECT_EQ(deepest.nesting(), ChannelValue::kMaxNesting);
    // The deepest element comes second here, so looking at the first element alone would miss it.
    // The next two lines place it as a map key and as a map value.
    EXPECT_THROW(ChannelValue(ChannelList{ChannelValue(), deepest}), NestingTooDeep);
    EXPECT_THROW(ChannelValue(ChannelMap{{deepest, ChannelValue()}}), NestingTooDeep);
    EXPECT_THROW(ChannelValue(ChannelMap{{ChannelValue(), deepest}}), NestingTooDeep);

    // Everything that walks the deepest value it can be stays within the stack.
    const ChannelValue copy = deepest;
    EXPECT_EQ(copy, deepest);
    EXPECT_LT(deepest, differentInside);
    EXPECT_EQ(StandardCodec::decode(StandardCodec::encode(deepest)), deepest);
    EXPECT_TRUE(deepest.toString().startsWith(QStringLiteral("[[[")));
}

// Maps need a consistent order over mixed keys, so the kind decides before the amount: int32 9
// sorts before int64 0. Doubles need a total order for the same reason, with NaN equal to itself
// and above infinity, and negative zero below zero.
TEST(ChannelValueTest, ordersKindsFirstAndDoublesTotally) {
    EXPECT_LT(ChannelValue(), ChannelValue(false));
    EXPECT_LT(ChannelValue(true), ChannelValue(qint32(0)));
    EXPECT_LT(ChannelValue(qint32(9)), ChannelValue(qint64(0)));
    EXPECT_LT(ChannelValue(-0.0), ChannelValue(0.0));
    EXPECT_EQ(ChannelValue(std::nan("")), ChannelValue(std::nan("")));
    EXPECT_LT(ChannelValue(std::numeric_limits<double>::infinity()), ChannelValue(std::nan("")));
    EXPECT_EQ(ChannelValue(ChannelMap{{ChannelValue("a"), ChannelValue(qint64(5))}}).toString(),
              QStringLiteral("{\"a\": 5L}"));
}

}  // namespace
}  // namespace tl
