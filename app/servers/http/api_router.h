#pragma once

#include "app/core/json.h"
#include "app/servers/http/api_error.h"
#include "app/servers/http/http_request.h"

#include <QAbstractSocket>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tl {

// A route's handler: gives the JSON object to answer with status 200, or nothing when it answered itself.
using ApiHandler = std::function<QCoro::Task<std::optional<Json>>(HttpRequest&)>;

struct ApiRoute {
    enum class Match { exact, prefix };
    // Empty: any method; the handler refuses the ones it does not serve.
    QString method;
    QString path;
    Match match = Match::exact;
    ApiHandler handler;
};

// The request handling that the phone server and the browser server share: the local-network rule, dispatch on
// method and path (first matching route wins), and the error forms. Phone: API refusals of both kinds, records
// under "server" with the peer's address. Browser: only HttpApiException counts as a refusal, records under
// "web", and every answer after the local-network check carries the browser security headers.
class ApiRouter {
public:
    enum class Kind { phone, browser };
    // The largest JSON body `readJsonBody` accepts.
    static constexpr std::uint64_t kJsonBodyLimit = 65536;

    ApiRouter(Kind kind, std::vector<ApiRoute> routes);

    QCoro::Task<void> handle(std::shared_ptr<HttpRequest> request) const;

    // Answers with `value` as JSON. A connection gone by now is no failure.
    void writeJson(HttpRequest& request, int status, const Json& value) const;
    // The warning record of a refused request.
    void logRefused(const HttpRequest& request, int status, const QString& code, const QString& message) const;
    // The debug record of a broken connection or failed handshake.
    void logConnectionError(QAbstractSocket::SocketError error) const;
    // Reads the body as a JSON object: over 65,536 bytes is refused with 413 "Body too large" (as a
    // PhoneApiException on the phone server, an HttpApiException on the browser server); invalid UTF-8 or JSON,
    // or a value that is no object, is a FormatError.
    QCoro::Task<Json> readJsonBody(HttpRequest& request) const;

    const QString& component() const { return component_; }

private:
    const ApiRoute* findRoute(const QString& method, const QString& path) const;
    QCoro::Task<void> dispatch(HttpRequest& request) const;
    void answerRefusal(HttpRequest& request, int status, const ApiError& error) const;

    Kind kind_;
    QString component_;
    std::vector<ApiRoute> routes_;
};

}  // namespace tl
