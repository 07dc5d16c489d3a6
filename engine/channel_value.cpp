/*
 * Builds, compares and prints channel values. The two container constructors derive the nesting
 * depth from the depths their elements already store. operator<=> ranks by kind and hands two
 * values of one kind to compareSame, which comes back to operator<=> for the elements of lists and
 * maps. find relies on that same order, since it looks its key up in a std::map, and toString
 * recurses through containers in a similar way.
 */
#include "engine/channel_value.h"

#include <QStringList>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

namespace tl {
namespace {

// IEEE 754 total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::strong_ordering totalOrder(double a, double b) {
    // Turns the bits into a signed integer that sorts like the number. The arithmetic shift gives
    // all ones for a negative value and zero otherwise, so the XOR flips the 63 lower bits of
    // negatives alone: -0.0 becomes -1 and +0.0 stays 0. Without the flip -1.0 would sort below
    // -2.0.
    const auto key = [](double value) {
        const auto bits = std::bit_cast<std::int64_t>(value);
        return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    };
    return key(a) <=> key(b);
}

std::strong_ordering totalOrder(float a, float b) {
    const auto key = [](float value) {
        const auto bits = std::bit_cast<std::int32_t>(value);
        return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
    };
    return key(a) <=> key(b);
}

template <typename T>
std::strong_ordering compareSame(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, std::monostate>) {
        return std::strong_ordering::equal;
    } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
        // The built-in <=> on floating point is only a partial order, in which NaN equals nothing,
        // not even itself; map keys need a strict one.
        return totalOrder(a, b);
    } else if constexpr (std::is_same_v<T, QString>) {
        return a.compare(b) <=> 0;
    } else if constexpr (std::is_same_v<T, QByteArray>) {
        return QByteArrayView(a).compare(QByteArrayView(b)) <=> 0;
    } else if constexpr (std::is_same_v<T, ChannelMap>) {
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(),
                                                      [](const auto& x, const auto& y) {
                                                          const std::strong_ordering keys = x.first <=> y.first;
                                                          return keys != 0 ? keys : x.second <=> y.second;
                                                      });
    } else if constexpr (requires { a.begin(); }) {
        // Lists and typed vectors end up here. QString and QByteArray have begin() too, so their
        // branches must stay ahead of this one. A prefix sorts first: [1] comes before [1, 0].
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(),
                                                      [](const auto& x, const auto& y) { return compareSame(x, y); });
    } else {
        return a <=> b;
    }
}

QString quoted(const QString& text) {
    QString escaped = text;
    // Backslashes are doubled first; the other way round, those put in front of quotes would be
    // doubled too.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

template <typename T>
QString numberList(const char* name, const std::vector<T>& values) {
    QStringList parts;
    for (const T& value : values) parts.append(QString::number(value));
    return QLatin1String(name) + QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
}

// The nesting of a list or map whose elements nest at most `deepest` levels.
int containerNesting(int deepest) {
    // An empty container passes 0 and gets 1; 127 gives 128, the last depth allowed, and 128
    // throws.
    if (deepest >= ChannelValue::kMaxNesting) throw NestingTooDeep();
    return deepest + 1;
}

}  // namespace

NestingTooDeep::NestingTooDeep()
    : std::length_error("a channel value nests lists and maps deeper than " +
                        std::to_string(ChannelValue::kMaxNesting) + " levels") {}

ChannelValue::ChannelValue(ChannelList values) {
    int deepest = 0;
    // Each element knows its own depth, so one level is read instead of the whole tree. This has
    // to happen before the move below.
    for (const ChannelValue& element : values) deepest = std::max(deepest, element.nesting_);
    nesting_ = containerNesting(deepest);
    value_ = std::move(values);
}

ChannelValue::ChannelValue(ChannelMap values) {
    int deepest = 0;
    // Keys count as well, since a list or map may itself be a key.
    for (const auto& [key, element] : values) deepest = std::max({deepest, key.nesting_, element.nesting_});
    nesting_ = containerNesting(deepest);
    value_ = std::move(values);
}

std::optional<qint64> ChannelValue::toInteger() const {
    if (const auto* value = getIf<qint32>()) return *value;
    if (const auto* value = getIf<qint64>()) return *value;
    return std::nullopt;
}

const ChannelValue* ChannelValue::find(const QString& key) const {
    const auto* map = getIf<ChannelMap>();
    if (!map) return nullptr;
    // The result points into this value's own map, so it must not be used after this value is
    // changed or destroyed.
    const auto entry = map->find(ChannelValue(key));
    return entry == map->end() ? nullptr : &entry->second;
}

QString ChannelValue::toString() const {
    return std::visit(
        [](const auto& value) -> QString {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return QStringLiteral("null");
            } else if constexpr (std::is_same_v<T, bool>) {
                return value ? QStringLiteral("true") : QStringLiteral("false");
            } else if constexpr (std::is_same_v<T, qint32>) {
                return QString::number(value);
            } else if constexpr (std::is_same_v<T, qint64>) {
                // The suffixes keep kinds apart that share digits: 5 is an int32, 5L an int64, 5d
                // a double.
                return QString::number(value) + QLatin1Char('L');
            } else if constexpr (std::is_same_v<T, double>) {
                // 17 significant digits tell any two finite doubles apart, at the price of 0.1
                // printing as 0.10000000000000001d.
                return QString::number(value, 'g', 17) + QLatin1Char('d');
            } else if constexpr (std::is_same_v<T, QString>) {
                return quoted(value);
            } else if constexpr (std::is_same_v<T, QByteArray>) {
                return QLatin1String("bytes[") + QString::fromLatin1(value.toHex(' ')) + QLatin1Char(']');
            } else if constexpr (std::is_same_v<T, std::vector<qint32>>) {
                return numberList("int32s", value);
            } else if constexpr (std::is_same_v<T, std::vector<qint64>>) {
                return numberList("int64s", value);
            } else if constexpr (std::is_same_v<T, std::vector<float>>) {
                return numberList("float32s", value);
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                return numberList("float64s", value);
            } else if constexpr (std::is_same_v<T, ChannelList>) {
                QStringList parts;
                for (const ChannelValue& element : value) parts.append(element.toString());
                return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
            } else {
                QStringList parts;
                for (const auto& [key, element] : value)
                    parts.append(key.toString() + QLatin1String(": ") + element.toString());
                return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
            }
        },
        value_);
}

std::strong_ordering ChannelValue::operator<=>(const ChannelValue& other) const {
    // The variant's index ranks the kinds, so int32 2 sorts before int64 1, and the two integer
    // kinds never compare equal.
    if (value_.index() != other.value_.index()) return value_.index() <=> other.value_.index();
    return std::visit(
        [&other](const auto& mine) {
            using T = std::decay_t<decltype(mine)>;
            return compareSame(mine, *std::get_if<T>(&other.value_));
        },
        value_);
}

}  // namespace tl
