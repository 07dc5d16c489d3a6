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

// Arrays and objects nested deeper than this are refused: writing such a value out again, and comparing or
// copying it, recurses once per level.
inline constexpr int kMaxJsonDepth = 64;

// Whether the JSON text opens more than `limit` arrays and objects inside each other (strings are skipped).
bool nestsDeeperThan(const char* begin, const char* end, int limit);

// Parses JSON text; none when it is not valid JSON or nests deeper than kMaxJsonDepth.
std::optional<Json> parseJson(const QByteArray& bytes);

// Reads a request's JSON body: UTF-8 text of one JSON object no deeper than kMaxJsonDepth. Throws FormatError
// ("Invalid UTF-8", "JSON nested too deeply", the parser's message, "Expected a JSON object").
Json parseJsonObjectBody(const QByteArray& bytes);

// The text form of any JSON value: strings as themselves, null as "null", others compact.
QString jsonValueText(const Json& value);

// A short description of a value that came from outside, for an error text: a number, true, false or null as
// itself, a string as itself cut to a few dozen characters, an array or an object by its kind alone.
QString jsonValueSummary(const Json& value);

}  // namespace tl
