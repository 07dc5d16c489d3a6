#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>

namespace tl {

// One value of an enumeration with its name and, where it differs, its stored name.
template <typename Enum>
struct EnumName {
    Enum value;
    const char* name;
    const char* stored = nullptr;

    const char* storedName() const { return stored ? stored : name; }
};

// The names of an enumeration, given once by a specialisation next to the enumeration's functions:
// `type`, the prefix of its text form, and `names`, its values in declaration order (so that a value's
// entry is at its own position).
template <typename Enum>
struct EnumNames;

template <typename Enum>
const EnumName<Enum>& enumEntry(Enum value) {
    return EnumNames<Enum>::names[static_cast<std::size_t>(value)];
}

template <typename Enum>
QString enumName(Enum value) {
    return QString::fromLatin1(enumEntry(value).name);
}

template <typename Enum>
QString enumStoredName(Enum value) {
    return QString::fromLatin1(enumEntry(value).storedName());
}

// The type's name, a point and the value's name: "MediaType.livePhoto".
template <typename Enum>
QString enumText(Enum value) {
    return QLatin1String(EnumNames<Enum>::type) + QLatin1Char('.') + enumName(value);
}

// The first value whose stored name is exactly the text.
template <typename Enum>
std::optional<Enum> enumFromStoredName(const QString& text) {
    for (const EnumName<Enum>& entry : EnumNames<Enum>::names)
        if (text == QLatin1String(entry.storedName())) return entry.value;
    return std::nullopt;
}

// The value whose name is exactly the text; std::invalid_argument carrying the text otherwise.
template <typename Enum>
Enum parseEnumName(const QString& text) {
    for (const EnumName<Enum>& entry : EnumNames<Enum>::names)
        if (text == QLatin1String(entry.name)) return entry.value;
    throw std::invalid_argument("No enum value with that name: \"" + text.toStdString() + "\"");
}

}  // namespace tl
