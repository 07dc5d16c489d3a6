#include "engine/standard_method_codec.h"
#include "tests/engine/codec_test_support.h"

#include <gmock/gmock.h>

namespace tl {
namespace {

using test::decodeExact;
using test::hex;

TEST(StandardMethodCodecTest, callEnvelopeHasItsGoldenBytes) {
    const MethodCall call{QStringLiteral("seek"),
                          EncodableValue(EncodableMap{{EncodableValue("ms"), EncodableValue(qint64(1500))}})};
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
    test::expectRejected(
        {
            {"empty call", QByteArray()},
            {"name that is not text", hex("69 01000000 4e")},
            {"no arguments", hex("73 01 61")},
            {"bytes after the arguments", hex("73 01 61 4e 4e")},
            {"cut arguments", hex("73 01 61 69 0100")},
        },
        StandardMethodCodec::decodeMethodCall);
    test::expectRejected(
        {
            {"unknown envelope", hex("78 4e")},
            {"success without a value", hex("6f")},
            {"success with bytes after the value", hex("6f 4e 4e")},
            {"error code that is not text", hex("65 4e 73 00 4e")},
            {"error message that is not text", hex("65 73 00 69 01000000 4e")},
            {"error without details", hex("65 73 00 73 00")},
            {"error cut inside the message", hex("65 73 00 73 05 6162")},
        },
        StandardMethodCodec::decodeReply);
}

}  // namespace
}  // namespace tl
