#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tl {

// Keeps key order and tells integers from reals.
using Json = nlohmann::ordered_json;

inline std::string toStd(const QString& text) { return text.toStdString(); }
inline QString toQString(const std::string& text) { return QString::fromStdString(text); }

// The compact JSON text of a value, with non-ASCII characters written as themselves.
// Invalid UTF-8 inside strings is replaced by U+FFFD instead of failing.
QString jsonText(const Json& value);
QByteArray jsonBytes(const Json& value);

// Parses JSON text; none when it is not valid JSON.
std::optional<Json> parseJson(const QByteArray& bytes);

// The text form of any JSON value: strings as themselves, null as "null", others compact.
QString jsonValueText(const Json& value);

}  // namespace tl
