#include "engine/standard_method_codec.h"

#include <gmock/gmock.h>

#include <memory>

namespace tl {
namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// Decoding from a heap block of exactly the input's size lets AddressSanitizer catch over-reads.
template <typename Decode>
auto decodeExact(const QByteArray& bytes, Decode decode) {
    const auto block = std::make_unique<char[]>(static_cast<std::size_t>(bytes.size()) + 1);
    std::copy(bytes.begin(), bytes.end(), block.get());
    return decode(QByteArrayView(block.get(), bytes.size()));
}

TEST(StandardMethodCodecTest, callEnvelopeHasItsGoldenBytes) {
    const MethodCall call{QStringLiteral("seek"), EncodableValue(EncodableMap{{EncodableValue("ms"), EncodableValue(qint64(1500))}})};
    const QByteArray golden = hex("73 04 7365656b 7b 01 73 02 6d73 6c dc05000000000000");
    EXPECT_EQ(StandardMethodCodec::encodeMethodCall(call).toHex(' '), golden.toHex(' '));
    EXPECT_EQ(decodeExact(golden, StandardMethodCodec::decodeMethodCall), call);
    const MethodCall noArguments{QStringLiteral("hold"), EncodableValue()};
    EXPECT_EQ(StandardMethodCodec::encodeMethodCall(noArguments), hex("73 04 686f6c64 4e"));
}

TEST(StandardMethodCodecTest, replyEnvelopesHaveTheirGoldenBytes) {
    const struct {
        const char* name;
        MethodReply reply;
        QByteArray bytes;
    } cases[] = {
        {"success with null", MethodReply::success(), hex("6f 4e")},
        {"success with a map",
         MethodReply::success(EncodableValue(EncodableMap{{EncodableValue("id"), EncodableValue(qint64(1))}})),
         hex("6f 7b 01 73 02 6964 6c 0100000000000000")},
        {"error without details", MethodReply::error(QStringLiteral("arguments"), QStringLiteral("paths required")),
         hex("65 73 09 617267756d656e7473 73 0e 7061746873207265717569726564 4e")},
        {"error with details", MethodReply::error(QStringLiteral("e"), QString(), EncodableValue(qint32(3))),
         hex("65 73 01 65 73 00 69 03000000")},
        {"not implemented", MethodReply::notImplemented(), QByteArray()},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(StandardMethodCodec::encodeReply(entry.reply).toHex(' '), entry.bytes.toHex(' '));
        EXPECT_EQ(decodeExact(entry.bytes, StandardMethodCodec::decodeReply), entry.reply);
    }
}

TEST(StandardMethodCodecTest, rejectsMalformedEnvelopes) {
    const struct {
        const char* name;
        QByteArray bytes;
    } calls[] = {
        {"empty", QByteArray()},
        {"name that is not text", hex("69 01000000 4e")},
        {"no arguments", hex("73 01 61")},
        {"bytes after the arguments", hex("73 01 61 4e 4e")},
        {"cut arguments", hex("73 01 61 69 0100")},
    };
    for (const auto& entry : calls) {
        SCOPED_TRACE(entry.name);
        EXPECT_FALSE(decodeExact(entry.bytes, StandardMethodCodec::decodeMethodCall).has_value());
    }
    const struct {
        const char* name;
        QByteArray bytes;
    } replies[] = {
        {"unknown envelope", hex("78 4e")},
        {"success without a value", hex("6f")},
        {"success with bytes after the value", hex("6f 4e 4e")},
        {"error code that is not text", hex("65 4e 73 00 4e")},
        {"error message that is not text", hex("65 73 00 69 01000000 4e")},
        {"error without details", hex("65 73 00 73 00")},
        {"error cut inside the message", hex("65 73 00 73 05 6162")},
    };
    for (const auto& entry : replies) {
        SCOPED_TRACE(entry.name);
        EXPECT_FALSE(decodeExact(entry.bytes, StandardMethodCodec::decodeReply).has_value());
    }
}

}  // namespace
}  // namespace tl
