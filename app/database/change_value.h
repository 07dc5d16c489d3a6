#pragma once

#include "app/database/sql_value.h"

#include <concepts>
#include <optional>
#include <utility>

namespace tl {

// One optional field of a change set: absent, or present with a value that may be null.
// `ChangeValue<T>()` is absent, `ChangeValue<T>(value)` present, `ChangeValue<T>(std::nullopt)` a present null.
template <typename T>
class ChangeValue {
public:
    ChangeValue() = default;
    ChangeValue(std::nullopt_t) : present_(true) {}
    template <typename U>
    requires(std::constructible_from<T, U&&> && !std::same_as<std::remove_cvref_t<U>, ChangeValue> &&
             !std::same_as<std::remove_cvref_t<U>, std::nullopt_t> &&
             !std::same_as<std::remove_cvref_t<U>, std::optional<T>>) ChangeValue(U&& value)
        : present_(true), value_(T(std::forward<U>(value))) {}
    // Present with the optional's content (a present null when it is empty).
    static ChangeValue fromOptional(std::optional<T> value) {
        ChangeValue result(std::nullopt);
        result.value_ = std::move(value);
        return result;
    }

    static ChangeValue absent() { return {}; }

    bool present() const { return present_; }
    bool isNull() const { return present_ && !value_; }
    // The carried value; empty for a present null and for an absent field.
    const std::optional<T>& value() const { return value_; }

    // "Value(...)" when present (null prints as null), "Value.absent()" otherwise.
    QString toString() const {
        if (!present_) return QStringLiteral("Value.absent()");
        return QStringLiteral("Value(") + sqlValueText(value_ ? SqlValue(*value_) : SqlValue()) + QLatin1Char(')');
    }

    bool operator==(const ChangeValue&) const = default;

private:
    bool present_ = false;
    std::optional<T> value_;
};

}  // namespace tl
