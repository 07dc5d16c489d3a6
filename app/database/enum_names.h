#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>

namespace tl {

// One value of an enumeration with its name and its stored name; tables of these list the values in
// declaration order, so a value's entry is at its own position.
template <typename Enum>
struct EnumName {
    Enum value;
    const char* name;
    const char* stored;
};

template <typename Enum, std::size_t N>
QString enumName(const std::array<EnumName<Enum>, N>& names, Enum value) {
    return QString::fromLatin1(names[static_cast<std::size_t>(value)].name);
}

template <typename Enum, std::size_t N>
QString enumStoredName(const std::array<EnumName<Enum>, N>& names, Enum value) {
    return QString::fromLatin1(names[static_cast<std::size_t>(value)].stored);
}

// The first value whose stored name is exactly the text.
template <typename Enum, std::size_t N>
std::optional<Enum> enumFromStoredName(const std::array<EnumName<Enum>, N>& names, const QString& text) {
    for (const EnumName<Enum>& entry : names)
        if (text == QLatin1String(entry.stored)) return entry.value;
    return std::nullopt;
}

// The value whose name is exactly the text; std::invalid_argument carrying the text otherwise.
template <typename Enum, std::size_t N>
Enum parseEnumName(const std::array<EnumName<Enum>, N>& names, const QString& text) {
    for (const EnumName<Enum>& entry : names)
        if (text == QLatin1String(entry.name)) return entry.value;
    throw std::invalid_argument("No enum value with that name: \"" + text.toStdString() + "\"");
}

}  // namespace tl
