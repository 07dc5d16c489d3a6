#pragma once

#include <QByteArray>
#include <QString>

#include <compare>
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

namespace tl {

class ChannelValue;
using ChannelList = std::vector<ChannelValue>;
using ChannelMap = std::map<ChannelValue, ChannelValue>;

// A list or map nested deeper than ChannelValue::kMaxNesting.
class NestingTooDeep : public std::length_error {
public:
    NestingTooDeep();
};

// One value that travels on a method channel: null, bool, 32-bit or 64-bit integer, double, text,
// typed number lists, lists and maps with keys of any kind. 32-bit and 64-bit integers stay apart.
// Values have a total order (kind first, then value; doubles by their IEEE total order), so that any
// value can be a map key and maps are encoded in one fixed order.
// Lists and maps nest at most kMaxNesting levels deep, so that comparing, encoding, printing and
// destroying a value, which walk it recursively, stay within a thread's stack.
class ChannelValue {
public:
    // The deepest nesting of lists and maps a value may have: a list of scalars is 1 level, a list
    // that holds such a list 2.
    static constexpr int kMaxNesting = 128;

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

    ChannelValue() = default;
    ChannelValue(std::nullptr_t) {}
    ChannelValue(bool value) : value_(value) {}
    ChannelValue(qint32 value) : value_(value) {}
    ChannelValue(qint64 value) : value_(value) {}
    ChannelValue(double value) : value_(value) {}
    ChannelValue(const char* utf8) : value_(QString::fromUtf8(utf8)) {}
    ChannelValue(QString value) : value_(std::move(value)) {}
    ChannelValue(QByteArray bytes) : value_(std::move(bytes)) {}
    ChannelValue(std::vector<qint32> values) : value_(std::move(values)) {}
    ChannelValue(std::vector<qint64> values) : value_(std::move(values)) {}
    ChannelValue(std::vector<float> values) : value_(std::move(values)) {}
    ChannelValue(std::vector<double> values) : value_(std::move(values)) {}
    // Throw NestingTooDeep when the result would nest deeper than kMaxNesting.
    ChannelValue(ChannelList values);
    ChannelValue(ChannelMap values);

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    // How deep lists and maps nest in this value: 0 for every other kind, 1 for a list or map of
    // such values, and so on.
    int nesting() const { return nesting_; }

    // The held value when it is of type T (bool, qint32, qint64, double, QString, QByteArray, the
    // typed vectors, ChannelList or ChannelMap); otherwise null.
    template <typename T>
    const T* getIf() const {
        return std::get_if<T>(&value_);
    }
    // A 32-bit or a 64-bit integer as a 64-bit value; none for every other kind.
    std::optional<qint64> toInteger() const;
    // In a map, the value whose key is the text `key`; a key of another kind never matches. None when
    // this is not a map or there is no such key.
    const ChannelValue* find(const QString& key) const;

    // A readable form for logs and test output, e.g. {"id": 5L, "ok": true}.
    QString toString() const;

    std::strong_ordering operator<=>(const ChannelValue& other) const;
    bool operator==(const ChannelValue& other) const { return (*this <=> other) == 0; }

private:
    std::variant<std::monostate, bool, qint32, qint64, double, QString, QByteArray, std::vector<qint32>,
                 std::vector<qint64>, std::vector<float>, std::vector<double>, ChannelList, ChannelMap>
        value_;
    int nesting_ = 0;
};

}  // namespace tl
