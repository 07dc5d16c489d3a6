/*
 * Pairs values with hand-written bytes, so a codec can be checked against fixed data as well as
 * against its own output. A value is one tag byte followed by its payload: fixed-width numbers are
 * little-endian, while strings, lists and maps put a size or count first. Calls and replies are
 * built from the same value forms, so a change to one value's bytes also reaches the envelope
 * tables. The tables are functions that build a fresh vector for each caller, so no state is
 * shared between tests.
 */
#pragma once

// The golden byte forms of the standard codec and its method envelopes, shared by the codec tests and
// the fuzzers' seed corpus.
#include "engine/channel_value.h"
#include "engine/standard_method_codec.h"

#include <QByteArray>

#include <limits>
#include <vector>

namespace tl::test {

// Spaces in the text are skipped by fromHex, which lets the tables set tag, size and payload
// apart. Other characters that are not hex digits are skipped too, so a typing error shortens the
// bytes without an error.
inline QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// A value, call or reply and its bytes.
template <typename T>
struct Golden {
    // Labels the failing row in test traces.
    const char* name;
    T value;
    QByteArray bytes;
};

inline std::vector<Golden<ChannelValue>> goldens() {
    return {
        {"null", ChannelValue(), hex("4e")},
        {"false", ChannelValue(false), hex("46")},
        {"true", ChannelValue(true), hex("54")},
        {"int32", ChannelValue(qint32(-2)), hex("69 feffffff")},
        {"int32 max", ChannelValue(std::numeric_limits<qint32>::max()), hex("69 ffffff7f")},
        {"int64 small", ChannelValue(qint64(1)), hex("6c 0100000000000000")},
        {"int64 min", ChannelValue(std::numeric_limits<qint64>::min()), hex("6c 0000000000000080")},
        {"float64", ChannelValue(1.5), hex("64 000000000000f83f")},
        {"float64 negative zero", ChannelValue(-0.0), hex("64 0000000000000080")},
        {"empty string", ChannelValue(QString()), hex("73 00")},
        {"string", ChannelValue(QStringLiteral("h\u00e9")), hex("73 03 68c3a9")},
        {"string with a leading byte-order mark", ChannelValue(QStringLiteral("\ufeffa")), hex("73 04 efbbbf61")},
        {"string beyond the basic plane", ChannelValue(QString::fromUtf8("\xf0\x9f\x93\xb7")), hex("73 04 f09f93b7")},
        {"uint8 list", ChannelValue(QByteArray::fromHex("00ff")), hex("62 02 00ff")},
        {"int32 list", ChannelValue(std::vector<qint32>{1, -1}), hex("49 02 01000000 ffffffff")},
        {"int64 list", ChannelValue(std::vector<qint64>{2}), hex("4c 01 0200000000000000")},
        {"float32 list", ChannelValue(std::vector<float>{1.0f, -2.0f}), hex("66 02 0000803f 000000c0")},
        {"float64 list", ChannelValue(std::vector<double>{0.25}), hex("44 01 000000000000d03f")},
        {"empty list", ChannelValue(ChannelList{}), hex("5b 00")},
        {"list", ChannelValue(ChannelList{ChannelValue(qint32(1)), ChannelValue("a"), ChannelValue()}),
         hex("5b 03 69 01000000 73 01 61 4e")},
        {"map in key order",
         ChannelValue(ChannelMap{{ChannelValue("size"), ChannelValue(qint32(256))},
                                 {ChannelValue("out"), ChannelValue("/t")},
                                 {ChannelValue(qint64(7)), ChannelValue(true)}}),
         // int64 keys sort before strings; "out" before "size".
         hex("7b 03 6c 0700000000000000 54 73 03 6f7574 73 02 2f74 73 04 73697a65 69 00010000")},
        {"size of two bytes", ChannelValue(QByteArray(200, 'x')), hex("62 c801") + QByteArray(200, 'x')},
    };
}

// A call is the method name as a string value followed directly by one value for the arguments.
// Missing arguments still take a byte, the null tag 4e.
inline std::vector<Golden<MethodCall>> goldenCalls() {
    return {
        {"seek",
         MethodCall{QStringLiteral("seek"), ChannelValue(ChannelMap{{ChannelValue("ms"), ChannelValue(qint64(1500))}})},
         hex("73 04 7365656b 7b 01 73 02 6d73 6c dc05000000000000")},
        {"no arguments", MethodCall{QStringLiteral("hold"), ChannelValue()}, hex("73 04 686f6c64 4e")},
    };
}

// The first byte tells success (6f, then one value) from error (65, then code, message and
// details). An empty message is still written as 73 00 and absent details as 4e, so the three
// fields keep their places. Not implemented is the empty reply, which no success or error can
// equal because those start with a byte.
inline std::vector<Golden<MethodReply>> goldenReplies() {
    return {
        {"success with null", MethodReply::success(), hex("6f 4e")},
        {"success with a map",
         MethodReply::success(ChannelValue(ChannelMap{{ChannelValue("id"), ChannelValue(qint64(1))}})),
         hex("6f 7b 01 73 02 6964 6c 0100000000000000")},
        {"error without details", MethodReply::error(QStringLiteral("arguments"), QStringLiteral("paths required")),
         hex("65 73 09 617267756d656e7473 73 0e 7061746873207265717569726564 4e")},
        {"error with details", MethodReply::error(QStringLiteral("e"), QString(), ChannelValue(qint32(3))),
         hex("65 73 01 65 73 00 69 03000000")},
        {"not implemented", MethodReply::notImplemented(), QByteArray()},
    };
}

}  // namespace tl::test
