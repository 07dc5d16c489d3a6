#pragma once

#include "engine/encodable_value.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tl {

// The byte form of an EncodableValue on a channel. Every value is one tag byte and its payload:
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
// the last) in their shortest form, at most 2^31 - 1. Maps are written in key order.
class StandardCodec {
public:
    static QByteArray encode(const EncodableValue& value);
    static void encodeTo(QByteArray& out, const EncodableValue& value);

    // The value that is exactly `bytes`; none when the bytes are not one well-formed value (unknown tag,
    // cut short, a size beyond the end, a size not in its shortest form, text that is not UTF-8, a map
    // key given twice, bytes left over). Never reads outside `bytes`.
    static std::optional<EncodableValue> decode(QByteArrayView bytes);
    // Reads one value that starts at `offset` and moves `offset` past it; none (offset unspecified)
    // when no well-formed value starts there.
    static std::optional<EncodableValue> decodeAt(QByteArrayView bytes, qsizetype& offset);
};

}  // namespace tl
