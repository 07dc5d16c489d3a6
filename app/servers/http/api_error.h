#pragma once

#include "app/core/format_error.h"
#include "app/core/json.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace tl {

// The JSON body of every refused or failed request of the phone and browser servers.
struct ApiError {
    QString code;
    QString message;
    bool retryable = false;

    // {"code", "message", "retryable"}, in that order.
    Json toJson() const;
    bool operator==(const ApiError&) const = default;
};

// A refusal with its HTTP status and the body to answer with.
class ApiException : public std::runtime_error {
public:
    ApiException(int status, QString code, QString message, bool retryable);
    int status() const { return status_; }
    const ApiError& error() const { return error_; }

private:
    int status_;
    ApiError error_;
};

// Thrown by the browser API and by the responders that both servers share; both servers answer it.
class HttpApiException : public ApiException {
public:
    using ApiException::ApiException;
};

// Thrown by phone-API code; only the phone server answers it as a refusal.
class PhoneApiException : public ApiException {
public:
    using ApiException::ApiException;
};

// The refusals the routers raise themselves.
HttpApiException forbiddenNetworkRefusal();
HttpApiException noSuchEndpointRefusal();

// A request integer: decimal digits only; a value beyond `max` (an overflow included) is a format error named
// after `what`.
quint64 parseRequestInteger(QStringView digits, const QString& what, quint64 max = UINT64_MAX);

// The value of a "range" request header: "bytes=" with an optional first and an optional last offset, one range
// only, digits only, no blanks.
struct ByteRangeRequest {
    std::optional<quint64> first;
    std::optional<quint64> last;
    bool operator==(const ByteRangeRequest&) const = default;
};

// The range of a "range" header value; none when it does not have that form. An offset too large for a signed
// 64-bit number is a format error.
std::optional<ByteRangeRequest> parseByteRange(const QByteArray& value);

}  // namespace tl
