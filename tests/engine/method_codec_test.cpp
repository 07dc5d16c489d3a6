/*
 * Checks the byte form of method calls and replies in both directions, and that broken envelopes
 * are refused. Each golden pairs a value with its exact bytes, so an encoder and a decoder that
 * are wrong in the same way still fail.
 */
#include "engine/standard_method_codec.h"
#include "tests/engine/codec_goldens.h"
#include "tests/engine/codec_test_support.h"

#include <gmock/gmock.h>

namespace tl {
namespace {

using test::decodeExact;
using test::hex;

TEST(StandardMethodCodecTest, callEnvelopesHaveTheirGoldenBytes) {
    for (const auto& golden : test::goldenCalls()) {
        SCOPED_TRACE(golden.name);
        // Compared as spaced hex text, so a mismatch prints readable bytes.
        EXPECT_EQ(StandardMethodCodec::encodeMethodCall(golden.value).toHex(' '), golden.bytes.toHex(' '));
        EXPECT_EQ(decodeExact(golden.bytes, StandardMethodCodec::decodeMethodCall), golden.value);
    }
}

TEST(StandardMethodCodecTest, replyEnvelopesHaveTheirGoldenBytes) {
    for (const auto& golden : test::goldenReplies()) {
        SCOPED_TRACE(golden.name);
        EXPECT_EQ(StandardMethodCodec::encodeReply(golden.value).toHex(' '), golden.bytes.toHex(' '));
        EXPECT_EQ(decodeExact(golden.bytes, StandardMethodCodec::decodeReply), golden.value);
    }
}

TEST(StandardMethodCodecTest, rejectsMalformedEnvelopes) {
    // The cases stop or overrun at different points: "73 01 61" ends where the arguments should
    // begin, and with "4e 4e" added the second 4e is left over, which must fail too.
    test::expectRejected(
        {
            {"empty call", QByteArray()},
            {"name that is not text", hex("69 01000000 4e")},
            {"no arguments", hex("73 01 61")},
            {"bytes after the arguments", hex("73 01 61 4e 4e")},
            {"cut arguments", hex("73 01 61 69 0100")},
        },
        StandardMethodCodec::decodeMethodCall);
    // Success is bracketed from both sides: "6f" alone has too little after it, "6f 4e 4e" too
    // much.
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
