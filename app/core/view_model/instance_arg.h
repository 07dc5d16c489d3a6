#pragma once

#include <QString>
#include <QtGlobal>

#include <compare>
#include <optional>
#include <variant>

namespace tl {

// A number never handed out before in this process. Bindings, owner tokens and unkeyed keys take their
// identity from it, so no identity is reused when an object's memory is.
quint64 nextObjectNumber();

// The key of every unkeyed spec read through one binding: each binding owns one, and copies of it are the
// same key.
class UnkeyedKey {
public:
    UnkeyedKey() : number_(nextObjectNumber()) {}

    quint64 number() const { return number_; }
    QString toString() const;
    auto operator<=>(const UnkeyedKey&) const = default;

private:
    quint64 number_;
};

// The key of an instance within its store: a spec's key text, or an UnkeyedKey.
using InstanceKey = std::variant<QString, UnkeyedKey>;

QString toString(const InstanceKey& key);

// The identity of one instance request.
struct InstanceArg {
    std::optional<InstanceKey> key;
    std::optional<QString> tag;
    std::optional<QString> bindingId;
    bool aliveForever = false;

    // Takes the given fields, keeps the others except `aliveForever`, which becomes false.
    InstanceArg copyWith(std::optional<InstanceKey> newKey = std::nullopt,
                         std::optional<QString> newBindingId = std::nullopt) const;
    QString toString() const;
    bool operator==(const InstanceArg&) const = default;
};

}  // namespace tl
