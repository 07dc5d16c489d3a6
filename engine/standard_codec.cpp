/*
 * Turns channel values into tagged bytes and back. encodeTo picks tag and payload by the kind of
 * value and calls itself for the contents of lists and maps, appending to the caller's buffer.
 * decodeAt sets a Reader on the input, whose readValue chooses by tag and recurses in the same
 * way, and then takes over the reader's offset; decode also demands that no bytes are left. A
 * failed read travels up as false or an empty optional, while its reason waits in the reader's
 * error_. Each write helper has a read counterpart, and the two must change together.
 */
#include "engine/standard_codec.h"

#include <QStringDecoder>
#include <QtEndian>

#include <bit>
#include <cstring>

namespace tl {
namespace {

// encodeTo writes these tags and readValue switches on them, so they must stay distinct and a
// change alters the byte form. Case matters: 'i' is one int32, 'I' a list of them, and 'f' is a
// list although there is no single float32.
constexpr char kNull = 'N';
constexpr char kFalse = 'F';
constexpr char kTrue = 'T';
constexpr char kInt32 = 'i';
constexpr char kInt64 = 'l';
constexpr char kFloat64 = 'd';
constexpr char kString = 's';
constexpr char kUint8List = 'b';
constexpr char kInt32List = 'I';
constexpr char kInt64List = 'L';
constexpr char kFloat32List = 'f';
constexpr char kFloat64List = 'D';
constexpr char kList = '[';
constexpr char kMap = '{';

constexpr quint32 kMaxSize = 0x7fffffff;

// Writes 7 bits a byte, lowest first. 300 is 0x12c: the low bits 0x2c with the high bit set give
// 0xac, the rest is 2, so the bytes are ac 02. Zero skips the loop and still writes one byte, 00.
void writeSize(QByteArray& out, qsizetype size) {
    auto value = static_cast<quint32>(size);
    while (value >= 0x80) {
        out.append(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.append(static_cast<char>(value));
}

template <typename T>
void writeFixed(QByteArray& out, T value) {
    using Bits = std::conditional_t<sizeof(T) == 4, quint32, quint64>;
    // Swapping works on an unsigned integer of the same width, so floating-point bits pass
    // unchanged. bit_cast compiles only for equal sizes, which limits T to 4 and 8 bytes. An int32
    // of -2 becomes fe ff ff ff.
    const Bits little = qToLittleEndian(std::bit_cast<Bits>(value));
    out.append(reinterpret_cast<const char*>(&little), static_cast<qsizetype>(sizeof little));
}

template <typename T>
void writeNumbers(QByteArray& out, char tag, const std::vector<T>& values) {
    // One tag covers the whole list; the numbers follow without tags of their own and without
    // padding.
    out.append(tag);
    writeSize(out, static_cast<qsizetype>(values.size()));
    for (const T& value : values) writeFixed(out, value);
}

// Bounds-checked reading of one buffer; every read fails instead of passing the end.
class Reader {
public:
    // The offset must lie within 0 and the size of the bytes. decodeAt checks that first, and
    // every read keeps it so, which is why remaining() is never negative.
    Reader(QByteArrayView bytes, qsizetype offset) : bytes_(bytes), offset_(offset) {}

    qsizetype offset() const { return offset_; }
    StandardCodec::DecodeError error() const { return error_; }
    qsizetype remaining() const { return bytes_.size() - offset_; }

    bool readByte(char& out) {
        if (remaining() < 1) return false;
        out = bytes_[offset_++];
        return true;
    }

    // The reverse of writeSize: ac 02 gives 0x2c + (2 << 7) = 44 + 256 = 300. `out` is set only on
    // success.
    bool readSize(qsizetype& out) {
        quint32 value = 0;
        for (int index = 0; index < 5; ++index) {
            char byte = 0;
            if (!readByte(byte)) return false;
            const auto bits = static_cast<quint8>(byte);
            value |= static_cast<quint32>(bits & 0x7f) << (7 * index);
            if ((bits & 0x80) == 0) {
                // A last byte of zero adds nothing, as in 80 00 for zero. A single 00 at index 0
                // is the proper form of zero and passes.
                if (index > 0 && bits == 0) return false;  // not the shortest form
                // Five bytes can exceed the limit: ff ff ff ff 0f is 0xffffffff and is refused.
                if (value > kMaxSize) return false;
                out = value;
                return true;
            }
            // The fifth byte still announces another one, but 32 bits need no sixth.
            if (index == 4) return false;
        }
        return false;
    }

    template <typename T>
    bool readFixed(T& out) {
        using Bits = std::conditional_t<sizeof(T) == 4, quint32, quint64>;
        if (remaining() < static_cast<qsizetype>(sizeof(Bits))) return false;
        Bits little = 0;
        // Copied because a value may start at any offset, while reading through a cast pointer
        // would need an aligned one.
        std::memcpy(&little, bytes_.data() + offset_, sizeof little);
        offset_ += static_cast<qsizetype>(sizeof little);
        out = std::bit_cast<T>(qFromLittleEndian(little));
        return true;
    }

    bool readBytes(qsizetype size, QByteArrayView& out) {
        // Compared with what is left instead of adding size to the offset, so the test cannot
        // overflow. Sizes come from readSize and are not negative.
        if (remaining() < size) return false;
        // A view into the input, not a copy; callers must copy what they keep.
        out = bytes_.sliced(offset_, size);
        offset_ += size;
        return true;
    }

    template <typename T>
    bool readNumbers(std::vector<T>& out) {
        qsizetype count = 0;
        // Dividing avoids an overflowing product and refuses an impossible count before memory is
        // taken for it: with 15 bytes left, a list of int64 may have one element, not two.
        if (!readSize(count) || count > remaining() / static_cast<qsizetype>(sizeof(T))) return false;
        out.resize(static_cast<std::size_t>(count));
        // The count check has made sure that the bytes are there, so the results need no test.
        for (T& value : out) readFixed(value);
        return true;
    }

    // Reads the value at the offset; `enclosing` lists and maps hold it.
    std::optional<ChannelValue> readValue(int enclosing) {
        char tag = 0;
        if (!readByte(tag)) return std::nullopt;
        switch (tag) {
            case kNull:
                return ChannelValue();
            case kFalse:
                return ChannelValue(false);
            case kTrue:
                return ChannelValue(true);
            case kInt32:
                return readScalar<qint32>();
            case kInt64:
                return readScalar<qint64>();
            case kFloat64:
                return readScalar<double>();
            case kString: {
                qsizetype size = 0;
                QByteArrayView utf8;
                if (!readSize(size) || !readBytes(size, utf8)) return std::nullopt;
                // Keeps a leading U+FEFF as text instead of taking it for a byte-order mark.
                QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
                QString text = decoder(utf8);
                // The decoder works when its result is converted to QString above, so the error
                // flag means something only after that line.
                if (decoder.hasError()) return std::nullopt;
                return ChannelValue(std::move(text));
            }
            case kUint8List: {
                qsizetype size = 0;
                QByteArrayView bytes;
                if (!readSize(size) || !readBytes(size, bytes)) return std::nullopt;
                // The copy frees the value from the lifetime of the input buffer.
                return ChannelValue(bytes.toByteArray());
            }
            case kInt32List:
                return readList<qint32>();
            case kInt64List:
                return readList<qint64>();
            case kFloat32List:
                return readList<float>();
            case kFloat64List:
                return readList<double>();
            case kList: {
                if (!enter(enclosing)) return std::nullopt;
                qsizetype count = 0;
                // Each element takes at least its tag byte, so a count above the bytes left cannot
                // be met. This also bounds the reserve below by the size of the input.
                if (!readSize(count) || count > remaining()) return std::nullopt;
                ChannelList list;
                list.reserve(static_cast<std::size_t>(count));
                for (qsizetype index = 0; index < count; ++index) {
                    std::optional<ChannelValue> element = readValue(enclosing + 1);
                    if (!element) return std::nullopt;
                    list.push_back(std::move(*element));
                }
                return ChannelValue(std::move(list));
            }
            case kMap: {
                if (!enter(enclosing)) return std::nullopt;
                qsizetype count = 0;
                // An entry takes at least two bytes, a tag for the key and one for the value: with
                // 5 bytes left the count may be 2 at most.
                if (!readSize(count) || count > remaining() / 2) return std::nullopt;
                ChannelMap map;
                for (qsizetype index = 0; index < count; ++index) {
                    std::optional<ChannelValue> key = readValue(enclosing + 1);
                    if (!key) return std::nullopt;
                    std::optional<ChannelValue> value = readValue(enclosing + 1);
                    if (!value) return std::nullopt;
                    // emplace reports false for a key that is already there, which fails the whole
                    // value instead of dropping an entry. Keys out of order are accepted.
                    if (!map.emplace(std::move(*key), std::move(*value)).second) return std::nullopt;
                }
                return ChannelValue(std::move(map));
            }
            default:
                return std::nullopt;
        }
    }

private:
    // Whether a list or map may start inside `enclosing` others; notes the error when not. The check
    // comes before any element is read, so the reading never recurses deeper than the limit.
    bool enter(int enclosing) {
        // The outermost value has 0 around it, so exactly kMaxNesting levels pass. With a limit of
        // 2, [[1]] would be read and [[[1]]] refused at its third bracket.
        if (enclosing < ChannelValue::kMaxNesting) return true;
        error_ = StandardCodec::DecodeError::tooDeep;
        return false;
    }

    template <typename T>
    std::optional<ChannelValue> readScalar() {
        T value{};
        if (!readFixed(value)) return std::nullopt;
        return ChannelValue(value);
    }

    template <typename T>
    std::optional<ChannelValue> readList() {
        std::vector<T> values;
        if (!readNumbers(values)) return std::nullopt;
        return ChannelValue(std::move(values));
    }

    QByteArrayView bytes_;
    qsizetype offset_;
    // Starts as malformed, so the plain reads just return false; only enter() gives another
    // reason.
    StandardCodec::DecodeError error_ = StandardCodec::DecodeError::malformed;
};

}  // namespace

QByteArray StandardCodec::encode(const ChannelValue& value) {
    QByteArray out;
    encodeTo(out, value);
    return out;
}

// Appends and never clears `out`, so a caller can put several values, or a prefix of its own, into
// one buffer.
void StandardCodec::encodeTo(QByteArray& out, const ChannelValue& value) {
    switch (value.kind()) {
        case ChannelValue::Kind::null:
            out.append(kNull);
            return;
        case ChannelValue::Kind::boolean:
            // The tag is the whole value; no payload follows.
            out.append(*value.getIf<bool>() ? kTrue : kFalse);
            return;
        case ChannelValue::Kind::int32:
            out.append(kInt32);
            writeFixed(out, *value.getIf<qint32>());
            return;
        case ChannelValue::Kind::int64:
            out.append(kInt64);
            writeFixed(out, *value.getIf<qint64>());
            return;
        case ChannelValue::Kind::float64:
            out.append(kFloat64);
            writeFixed(out, *value.getIf<double>());
            return;
        case ChannelValue::Kind::string: {
            // Converted first because the size counts UTF-8 bytes and not characters: "é" is one
            // character with a size of 2.
            const QByteArray utf8 = value.getIf<QString>()->toUtf8();
            out.append(kString);
            writeSize(out, utf8.size());
            out.append(utf8);
            return;
        }
        case ChannelValue::Kind::uint8List: {
            const QByteArray& bytes = *value.getIf<QByteArray>();
            out.append(kUint8List);
            writeSize(out, bytes.size());
            out.append(bytes);
            return;
        }
        case ChannelValue::Kind::int32List:
            writeNumbers(out, kInt32List, *value.getIf<std::vector<qint32>>());
            return;
        case ChannelValue::Kind::int64List:
            writeNumbers(out, kInt64List, *value.getIf<std::vector<qint64>>());
            return;
        case ChannelValue::Kind::float32List:
            writeNumbers(out, kFloat32List, *value.getIf<std::vector<float>>());
            return;
        case ChannelValue::Kind::float64List:
            writeNumbers(out, kFloat64List, *value.getIf<std::vector<double>>());
            return;
        case ChannelValue::Kind::list: {
            const ChannelList& list = *value.getIf<ChannelList>();
            out.append(kList);
            writeSize(out, static_cast<qsizetype>(list.size()));
            // Unlike the number lists, every element brings its own tag, so the kinds may be
            // mixed.
            for (const ChannelValue& element : list) encodeTo(out, element);
            return;
        }
        case ChannelValue::Kind::map: {
            const ChannelMap& map = *value.getIf<ChannelMap>();
            out.append(kMap);
            writeSize(out, static_cast<qsizetype>(map.size()));
            // The count above is in entries, not values: a map of 3 entries is followed by 6
            // values, each key directly before its element.
            for (const auto& [key, element] : map) {
                encodeTo(out, key);
                encodeTo(out, element);
            }
            return;
        }
    }
}

std::optional<ChannelValue> StandardCodec::decode(QByteArrayView bytes, DecodeError* error) {
    qsizetype offset = 0;
    std::optional<ChannelValue> value = decodeAt(bytes, offset, error);
    // The bytes "NN" hold a null that ends at offset 1 of 2, so they are refused, although
    // decodeAt would accept the first.
    if (value && offset != bytes.size()) {
        if (error) *error = DecodeError::malformed;
        return std::nullopt;
    }
    return value;
}

std::optional<ChannelValue> StandardCodec::decodeAt(QByteArrayView bytes, qsizetype& offset, DecodeError* error) {
    // An offset equal to the size passes this test; the reader then finds no tag byte and reports
    // malformed.
    if (offset < 0 || offset > bytes.size()) {
        if (error) *error = DecodeError::malformed;
        return std::nullopt;
    }
    Reader reader(bytes, offset);
    std::optional<ChannelValue> value = reader.readValue(0);
    // Written back on failure as well, where it tells only how far the reading came.
    offset = reader.offset();
    // On success `error` is left as it was, so callers may read it only after an empty result.
    if (!value && error) *error = reader.error();
    return value;
}

}  // namespace tl
