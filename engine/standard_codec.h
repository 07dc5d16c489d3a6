#pragma once

#include "engine/channel_value.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tl {

// The byte form of an ChannelValue on a channel. Every value is one tag byte and its payload:
//
//   'N' null            'F' false            'T' true
//   'i' int32:   4 bytes little-endian two's complement
//   'l' int64:   8 bytes little-endian two's complement
//   'd' float64: 8 bytes little-endian IEEE 754
//   's' string:  size, then that many bytes of UTF-8
//   'b' uint8 list:   count, then the bytes
//   'I' int32 list:   count, then 4 bytes each      'L' int64 list:   count, then 8 bytes each
//   'f' float32 list: count, then 4 bytes each      'D' float64 list: count, then 8 bytes each
//   '[' list: count, then the values               '{' map: count, then key and value of each entry
//
// Sizes and counts are unsigned LEB128 (7 bits a byte, low bits first, high bit set on every byte but
// the last) in their shortest form, at most 2^31 - 1. Maps are written in key order. Lists and maps
// nest at most ChannelValue::kMaxNesting levels deep.
class StandardCodec {
public:
    // Why bytes did not decode.
    enum class DecodeError {
        malformed,  // not well-formed
        tooDeep,    // lists and maps nested deeper than ChannelValue::kMaxNesting
    };

    static QByteArray encode(const ChannelValue& value);
    static void encodeTo(QByteArray& out, const ChannelValue& value);

    // The value that is exactly `bytes`; none when the bytes are not one well-formed value (unknown tag,
    // cut short, a size beyond the end, a size not in its shortest form, text that is not UTF-8, a map
    // key given twice, bytes left over) or nest too deep; then `error`, when given, tells why. Never
    // reads outside `bytes`.
    static std::optional<ChannelValue> decode(QByteArrayView bytes, DecodeError* error = nullptr);
    // Reads one value that starts at `offset` and moves `offset` past it; none (offset unspecified,
    // `error` set as for decode) when no well-formed value starts there.
    static std::optional<ChannelValue> decodeAt(QByteArrayView bytes, qsizetype& offset, DecodeError* error = nullptr);
};

}  // namespace tl
