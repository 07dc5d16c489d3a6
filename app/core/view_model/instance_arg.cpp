/*
 * Hands out identity numbers and renders keys and request args as text, where an absent optional
 * prints as null.
 */
#include "app/core/view_model/instance_arg.h"

namespace tl {
namespace {

QString textOrNull(const std::optional<QString>& value) { return value ? *value : QStringLiteral("null"); }

}  // namespace

quint64 nextObjectNumber() {
    static quint64 next = 0;
    // Incrementing first makes 1 the first number, so 0, the default in DependencyToken, is not
    // handed out.
    return ++next;
}

QString UnkeyedKey::toString() const { return QStringLiteral("UnkeyedKey#%1").arg(number_); }

QString toString(const InstanceKey& key) {
    if (const auto* text = std::get_if<QString>(&key)) return *text;
    return std::get<UnkeyedKey>(key).toString();
}

InstanceArg InstanceArg::copyWith(std::optional<InstanceKey> newKey, std::optional<QString> newBindingId) const {
    // An empty argument means keep the old value, so a key or binding id can be replaced here but
    // not cleared.
    return InstanceArg{newKey ? std::move(newKey) : key, tag, newBindingId ? std::move(newBindingId) : bindingId,
                       false};
}

QString InstanceArg::toString() const {
    return QStringLiteral("InstanceArg( key: ") + (key ? tl::toString(*key) : QStringLiteral("null")) +
           QStringLiteral(", tag: ") + textOrNull(tag) + QStringLiteral(", bindingId: ") + textOrNull(bindingId) +
           QStringLiteral(", aliveForever: ") + (aliveForever ? QStringLiteral("true") : QStringLiteral("false")) +
           QLatin1Char(')');
}

}  // namespace tl
