/*
 * Turns JSON values into text and bytes into JSON values. Both parsing functions scan the raw
 * bytes for nesting depth first, so that a text nested too deeply is refused before a value is
 * built from it. One then reports failure as an empty result, the other by throwing FormatError.
 * The text functions share a single dump call, and the summary shortens their result.
 */
#include "app/core/json.h"

#include "app/core/format_error.h"

#include <QStringDecoder>

namespace tl {

QByteArray jsonBytes(const Json& value) {
    // Indent -1 keeps the value on one line, as line feeds inside strings are escaped;
    // LogRecord::toJsonLine depends on this.
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString jsonText(const Json& value) { return QString::fromUtf8(jsonBytes(value)); }

namespace {

// How much of the JSON parser's message an error keeps.
constexpr qsizetype kParseMessageLength = 160;

// The text cut to `shown` characters and an ellipsis when longer; cut between characters, never inside a
// surrogate pair.
QString cutText(const QString& text, qsizetype shown) {
    if (text.size() <= shown) return text;
    // With shown = 40, a high surrogate at index 39 would lose its partner at index 40, so the cut
    // moves back to 39.
    const qsizetype cut = text.at(shown - 1).isHighSurrogate() ? shown - 1 : shown;
    return text.left(cut) + QChar(0x2026);
}

}  // namespace

bool nestsDeeperThan(const char* begin, const char* end, int limit) {
    int depth = 0;
    bool inString = false;
    for (const char* at = begin; at != end; ++at) {
        const char c = *at;
        if (inString) {
            if (c == '\\') {
                // Skips the escaped character, so that \" does not end the string. A backslash as
                // the last byte leaves here, before the loop's own increment could step past the
                // end.
                if (++at == end) break;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                // With limit 2, [[1]] passes, while the third bracket of [[[ returns at once.
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                --depth;
                break;
            default:
                break;
        }
    }
    return false;
}

std::optional<Json> parseJson(const QByteArray& bytes) {
    if (nestsDeeperThan(bytes.constData(), bytes.constData() + bytes.size(), kMaxJsonDepth)) return std::nullopt;
    // The last argument turns exceptions off, so a syntax error comes back as a discarded value.
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

Json parseJsonObjectBody(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding runs as the result becomes a QString, so hasError() may be asked only after
    // this.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) throw FormatError(QStringLiteral("Invalid UTF-8"));
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    if (nestsDeeperThan(begin, end, kMaxJsonDepth)) throw FormatError(QStringLiteral("JSON nested too deeply"));
    Json value;
    try {
        value = Json::parse(begin, end);
    } catch (const Json::exception& e) {
        // The parser's message quotes the text it last read, each control character spelled out at length.
        throw FormatError(cutText(QString::fromUtf8(e.what()), kParseMessageLength));
    }
    if (!value.is_object()) throw FormatError(QStringLiteral("Expected a JSON object"));
    return value;
}

QString jsonValueText(const Json& value) {
    if (value.is_string()) return toQString(value.get<std::string>());
    return jsonText(value);
}

QString jsonValueSummary(const Json& value) {
    if (value.is_array()) return QStringLiteral("(array)");
    if (value.is_object()) return QStringLiteral("(object)");
    return cutText(jsonValueText(value), 40);
}

}  // namespace tl
