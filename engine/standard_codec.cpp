#include "engine/standard_codec.h"

#include <QStringDecoder>
#include <QtEndian>

#include <bit>
#include <cstring>

namespace tl {
namespace {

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
    const Bits little = qToLittleEndian(std::bit_cast<Bits>(value));
    out.append(reinterpret_cast<const char*>(&little), sizeof little);
}

template <typename T>
void writeNumbers(QByteArray& out, char tag, const std::vector<T>& values) {
    out.append(tag);
    writeSize(out, static_cast<qsizetype>(values.size()));
    for (const T& value : values) writeFixed(out, value);
}

// Bounds-checked reading of one buffer; every read fails instead of passing the end.
class Reader {
public:
    Reader(QByteArrayView bytes, qsizetype offset) : bytes_(bytes), offset_(offset) {}

    qsizetype offset() const { return offset_; }
    qsizetype remaining() const { return bytes_.size() - offset_; }

    bool readByte(char& out) {
        if (remaining() < 1) return false;
        out = bytes_[offset_++];
        return true;
    }

    bool readSize(qsizetype& out) {
        quint32 value = 0;
        for (int index = 0; index < 5; ++index) {
            char byte = 0;
            if (!readByte(byte)) return false;
            const auto bits = static_cast<quint8>(byte);
            value |= static_cast<quint32>(bits & 0x7f) << (7 * index);
            if ((bits & 0x80) == 0) {
                if (index > 0 && bits == 0) return false;  // not the shortest form
                if (value > kMaxSize) return false;
                out = value;
                return true;
            }
            if (index == 4) return false;
        }
        return false;
    }

    template <typename T>
    bool readFixed(T& out) {
        using Bits = std::conditional_t<sizeof(T) == 4, quint32, quint64>;
        if (remaining() < static_cast<qsizetype>(sizeof(Bits))) return false;
        Bits little = 0;
        std::memcpy(&little, bytes_.data() + offset_, sizeof little);
        offset_ += sizeof little;
        out = std::bit_cast<T>(qFromLittleEndian(little));
        return true;
    }

    bool readBytes(qsizetype size, QByteArrayView& out) {
        if (remaining() < size) return false;
        out = bytes_.sliced(offset_, size);
        offset_ += size;
        return true;
    }

    template <typename T>
    bool readNumbers(std::vector<T>& out) {
        qsizetype count = 0;
        if (!readSize(count) || count > remaining() / static_cast<qsizetype>(sizeof(T))) return false;
        out.resize(static_cast<std::size_t>(count));
        for (T& value : out) readFixed(value);
        return true;
    }

    std::optional<EncodableValue> readValue() {
        char tag = 0;
        if (!readByte(tag)) return std::nullopt;
        switch (tag) {
            case kNull:
                return EncodableValue();
            case kFalse:
                return EncodableValue(false);
            case kTrue:
                return EncodableValue(true);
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
                if (decoder.hasError()) return std::nullopt;
                return EncodableValue(std::move(text));
            }
            case kUint8List: {
                qsizetype size = 0;
                QByteArrayView bytes;
                if (!readSize(size) || !readBytes(size, bytes)) return std::nullopt;
                return EncodableValue(bytes.toByteArray());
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
                qsizetype count = 0;
                if (!readSize(count) || count > remaining()) return std::nullopt;
                EncodableList list;
                list.reserve(static_cast<std::size_t>(count));
                for (qsizetype index = 0; index < count; ++index) {
                    std::optional<EncodableValue> element = readValue();
                    if (!element) return std::nullopt;
                    list.push_back(std::move(*element));
                }
                return EncodableValue(std::move(list));
            }
            case kMap: {
                qsizetype count = 0;
                if (!readSize(count) || count > remaining() / 2) return std::nullopt;
                EncodableMap map;
                for (qsizetype index = 0; index < count; ++index) {
                    std::optional<EncodableValue> key = readValue();
                    if (!key) return std::nullopt;
                    std::optional<EncodableValue> value = readValue();
                    if (!value) return std::nullopt;
                    if (!map.emplace(std::move(*key), std::move(*value)).second) return std::nullopt;
                }
                return EncodableValue(std::move(map));
            }
            default:
                return std::nullopt;
        }
    }

private:
    template <typename T>
    std::optional<EncodableValue> readScalar() {
        T value{};
        if (!readFixed(value)) return std::nullopt;
        return EncodableValue(value);
    }

    template <typename T>
    std::optional<EncodableValue> readList() {
        std::vector<T> values;
        if (!readNumbers(values)) return std::nullopt;
        return EncodableValue(std::move(values));
    }

    QByteArrayView bytes_;
    qsizetype offset_;
};

}  // namespace

QByteArray StandardCodec::encode(const EncodableValue& value) {
    QByteArray out;
    encodeTo(out, value);
    return out;
}

void StandardCodec::encodeTo(QByteArray& out, const EncodableValue& value) {
    switch (value.kind()) {
        case EncodableValue::Kind::null:
            out.append(kNull);
            return;
        case EncodableValue::Kind::boolean:
            out.append(*value.getIf<bool>() ? kTrue : kFalse);
            return;
        case EncodableValue::Kind::int32:
            out.append(kInt32);
            writeFixed(out, *value.getIf<qint32>());
            return;
        case EncodableValue::Kind::int64:
            out.append(kInt64);
            writeFixed(out, *value.getIf<qint64>());
            return;
        case EncodableValue::Kind::float64:
            out.append(kFloat64);
            writeFixed(out, *value.getIf<double>());
            return;
        case EncodableValue::Kind::string: {
            const QByteArray utf8 = value.getIf<QString>()->toUtf8();
            out.append(kString);
            writeSize(out, utf8.size());
            out.append(utf8);
            return;
        }
        case EncodableValue::Kind::uint8List: {
            const QByteArray& bytes = *value.getIf<QByteArray>();
            out.append(kUint8List);
            writeSize(out, bytes.size());
            out.append(bytes);
            return;
        }
        case EncodableValue::Kind::int32List:
            writeNumbers(out, kInt32List, *value.getIf<std::vector<qint32>>());
            return;
        case EncodableValue::Kind::int64List:
            writeNumbers(out, kInt64List, *value.getIf<std::vector<qint64>>());
            return;
        case EncodableValue::Kind::float32List:
            writeNumbers(out, kFloat32List, *value.getIf<std::vector<float>>());
            return;
        case EncodableValue::Kind::float64List:
            writeNumbers(out, kFloat64List, *value.getIf<std::vector<double>>());
            return;
        case EncodableValue::Kind::list: {
            const EncodableList& list = *value.getIf<EncodableList>();
            out.append(kList);
            writeSize(out, static_cast<qsizetype>(list.size()));
            for (const EncodableValue& element : list) encodeTo(out, element);
            return;
        }
        case EncodableValue::Kind::map: {
            const EncodableMap& map = *value.getIf<EncodableMap>();
            out.append(kMap);
            writeSize(out, static_cast<qsizetype>(map.size()));
            for (const auto& [key, element] : map) {
                encodeTo(out, key);
                encodeTo(out, element);
            }
            return;
        }
    }
}

std::optional<EncodableValue> StandardCodec::decode(QByteArrayView bytes) {
    qsizetype offset = 0;
    std::optional<EncodableValue> value = decodeAt(bytes, offset);
    if (!value || offset != bytes.size()) return std::nullopt;
    return value;
}

std::optional<EncodableValue> StandardCodec::decodeAt(QByteArrayView bytes, qsizetype& offset) {
    if (offset < 0 || offset > bytes.size()) return std::nullopt;
    Reader reader(bytes, offset);
    std::optional<EncodableValue> value = reader.readValue();
    offset = reader.offset();
    return value;
}

}  // namespace tl
