/*
 * Builds the errors that request code throws and parses numbers and byte ranges strictly. An
 * ApiException carries a status and the ApiError whose JSON becomes the answer's body, while
 * malformed numbers leave as FormatError. parseByteRange checks the form, then parseRequestInteger
 * converts the offsets present.
 */
#include "app/servers/http/api_error.h"

#include <QRegularExpression>

namespace tl {

Json ApiError::toJson() const {
    Json value = Json::object();
    value["code"] = toStd(code);
    value["message"] = toStd(message);
    value["retryable"] = retryable;
    return value;
}

// The base class is initialised first, so it copies message before the member moves from it.
ApiException::ApiException(int status, QString code, QString message, bool retryable)
    : std::runtime_error(message.toStdString()),
      status_(status), error_{std::move(code), std::move(message), retryable} {}

HttpApiException forbiddenNetworkRefusal() {
    return HttpApiException(403, QStringLiteral("forbidden_network"), QStringLiteral("LAN only"), false);
}

HttpApiException noSuchEndpointRefusal() {
    return HttpApiException(404, QStringLiteral("not_found"), QStringLiteral("No such endpoint"), false);
}

quint64 parseRequestInteger(QStringView digits, const QString& what, quint64 max) {
    if (digits.isEmpty()) throw FormatError(what);
    quint64 value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9') throw FormatError(what);
        const quint64 digit = quint64(c.unicode() - u'0');
        // Tested before multiplying, so value cannot wrap: with max 65535 and value 6553, digit 5
        // passes (65530 / 10 = 6553) and digit 6 is refused (65529 / 10 = 6552).
        if (value > (max - digit) / 10) throw FormatError(what);
        value = value * 10 + digit;
    }
    return value;
}

std::optional<ByteRangeRequest> parseByteRange(const QByteArray& value) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("bytes=(\\d*)-(\\d*)")));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(value));
    if (!match.hasMatch()) return std::nullopt;
    ByteRangeRequest range;
    // Offsets are signed 64-bit numbers, like the file lengths they are compared with.
    const QString what = QStringLiteral("range");
    const quint64 max = quint64(INT64_MAX);
    // An empty side stays unset, since parseRequestInteger throws on empty text: "bytes=-500" sets
    // only last, "bytes=-" neither.
    if (match.capturedLength(1) > 0) range.first = parseRequestInteger(match.capturedView(1), what, max);
    if (match.capturedLength(2) > 0) range.last = parseRequestInteger(match.capturedView(2), what, max);
    return range;
}

}  // namespace tl
