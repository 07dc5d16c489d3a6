#pragma once

#include <QByteArray>
#include <QString>

#include <compare>
#include <cstddef>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace tl {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

// One value that travels on a method channel: null, bool, 32-bit or 64-bit integer, double, text,
// typed number lists, lists and maps with keys of any kind. 32-bit and 64-bit integers stay apart.
// Values have a total order (kind first, then value; doubles by their IEEE total order), so that any
// value can be a map key and maps are encoded in one fixed order.
class EncodableValue {
public:
    enum class Kind {
        null,
        boolean,
        int32,
        int64,
        float64,
        string,
        uint8List,
        int32List,
        int64List,
        float32List,
        float64List,
        list,
        map,
    };

    EncodableValue() = default;
    EncodableValue(std::nullptr_t) {}
    EncodableValue(bool value) : value_(value) {}
    EncodableValue(qint32 value) : value_(value) {}
    EncodableValue(qint64 value) : value_(value) {}
    EncodableValue(double value) : value_(value) {}
    EncodableValue(const char* utf8) : value_(QString::fromUtf8(utf8)) {}
    EncodableValue(QString value) : value_(std::move(value)) {}
    EncodableValue(QByteArray bytes) : value_(std::move(bytes)) {}
    EncodableValue(std::vector<qint32> values) : value_(std::move(values)) {}
    EncodableValue(std::vector<qint64> values) : value_(std::move(values)) {}
    EncodableValue(std::vector<float> values) : value_(std::move(values)) {}
    EncodableValue(std::vector<double> values) : value_(std::move(values)) {}
    EncodableValue(EncodableList values) : value_(std::move(values)) {}
    EncodableValue(EncodableMap values) : value_(std::move(values)) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }

    // The held value when it is of type T (bool, qint32, qint64, double, QString, QByteArray, the
    // typed vectors, EncodableList or EncodableMap); otherwise null.
    template <typename T>
    const T* getIf() const {
        return std::get_if<T>(&value_);
    }
    // A 32-bit or a 64-bit integer as a 64-bit value; none for every other kind.
    std::optional<qint64> toInteger() const;
    // In a map, the value whose key is the text `key`; a key of another kind never matches. None when
    // this is not a map or there is no such key.
    const EncodableValue* find(const QString& key) const;

    // A readable form for logs and test output, e.g. {"id": 5L, "ok": true}.
    QString toString() const;

    std::strong_ordering operator<=>(const EncodableValue& other) const;
    bool operator==(const EncodableValue& other) const { return (*this <=> other) == 0; }

private:
    std::variant<std::monostate, bool, qint32, qint64, double, QString, QByteArray, std::vector<qint32>,
                 std::vector<qint64>, std::vector<float>, std::vector<double>, EncodableList, EncodableMap>
        value_;
};

}  // namespace tl
