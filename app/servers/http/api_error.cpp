#include "app/servers/http/api_error.h"

namespace tl {

Json ApiError::toJson() const {
    Json value = Json::object();
    value["code"] = toStd(code);
    value["message"] = toStd(message);
    value["retryable"] = retryable;
    return value;
}

ApiException::ApiException(int status, QString code, QString message, bool retryable)
    : std::runtime_error(message.toStdString()),
      status_(status), error_{std::move(code), std::move(message), retryable} {}

FormatError::FormatError(const QString& message) : std::runtime_error(message.toStdString()) {}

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
        if (value > (max - digit) / 10) throw FormatError(what);
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace tl
