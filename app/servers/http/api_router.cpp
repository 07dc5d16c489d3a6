/*
 * Takes a request from arrival to answer: handle awaits dispatch, which checks the peer's address,
 * picks a route and runs its handler, and turns what that throws into a JSON error. Refusals are
 * logged as warnings and answered with their own status, other exceptions as errors with 500. The
 * kind given at construction decides the log component, the extra headers and which exceptions
 * count as refusals.
 */
#include "app/servers/http/api_router.h"

#include "app/core/app_log.h"
#include "app/servers/http/http_server.h"
#include "app/servers/http/local_network.h"


#include <exception>

namespace tl {

namespace {

QVariant addressText(const HttpRequest& request) {
    const std::optional<QHostAddress>& address = request.remoteAddress();
    return address ? QVariant(address->toString()) : QVariant();
}

}  // namespace

ApiRouter::ApiRouter(Kind kind, std::vector<ApiRoute> routes)
    : kind_(kind), component_(kind == Kind::phone ? QStringLiteral("server") : QStringLiteral("web")),
      routes_(std::move(routes)) {}

const ApiRoute* ApiRouter::findRoute(const QString& method, const QString& path) const {
    // A specific path must stand before a prefix that covers it, or it is never reached. Prefixes
    // are compared as plain text, so "/a" also matches "/ab". A known path asked for with an
    // unlisted method gives nullptr too, which dispatch answers with 404.
    for (const ApiRoute& route : routes_) {
        if (!route.method.isEmpty() && route.method != method) continue;
        if (route.match == ApiRoute::Match::exact ? path == route.path : path.startsWith(route.path)) return &route;
    }
    return nullptr;
}

QCoro::Task<void> ApiRouter::handle(std::shared_ptr<HttpRequest> request) const {
    // The coroutine holds its own shared_ptr, so this reference stays valid while the handler is
    // suspended.
    HttpRequest& r = *request;
    std::exception_ptr failure;
    try {
        co_await dispatch(r);
        co_return;
    } catch (const PhoneApiException& e) {
        // This catch must stand before the one for ApiException, the base class, which would
        // otherwise answer the refusal on the browser server too. There it goes on to the 500
        // below instead.
        if (kind_ == Kind::phone) {
            answerRefusal(r, e.status(), e.error());
            co_return;
        }
        failure = std::current_exception();
    } catch (const ApiException& e) {
        answerRefusal(r, e.status(), e.error());
        co_return;
    } catch (const FormatError& e) {
        answerRefusal(r, 400, ApiError{QStringLiteral("bad_request"), e.message(), false});
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    AppLog::error(component_, r.method() + QLatin1Char(' ') + r.path() + QStringLiteral(" failed"), {},
                  errorText(failure), stackTrace());
    writeJson(r, 500, ApiError{QStringLiteral("internal"), errorText(failure), true}.toJson());
}

QCoro::Task<void> ApiRouter::dispatch(HttpRequest& request) const {
    const std::optional<QHostAddress>& address = request.remoteAddress();
    // A request without a known address is refused just like one from outside the local network.
    if (!address || !isLocalNetworkAddress(*address)) throw forbiddenNetworkRefusal();
    if (kind_ == Kind::browser) {
        // Set before the route lookup, so that a 404 or an error thrown by the handler carries
        // them as well.
        request.response().setHeader("x-content-type-options", "nosniff");
        request.response().setHeader("referrer-policy", "no-referrer");
    }
    const ApiRoute* route = findRoute(request.method(), request.path());
    if (!route) throw noSuchEndpointRefusal();
    const std::optional<Json> value = co_await route->handler(request);
    // Without a value the handler has already answered, and a second answer must not follow.
    if (value) writeJson(request, 200, *value);
}

void ApiRouter::answerRefusal(HttpRequest& request, int status, const ApiError& error) const {
    logRefused(request, status, error.code, error.message);
    writeJson(request, status, error.toJson());
}

void ApiRouter::writeJson(HttpRequest& request, int status, const Json& value) const {
    HttpResponse& response = request.response();
    response.setStatus(status);
    response.setHeader("content-type", "application/json; charset=utf-8");
    if (kind_ == Kind::browser) response.setHeader("cache-control", "no-store");
    response.write(jsonBytes(value));
    response.close();
}

void ApiRouter::logRefused(const HttpRequest& request, int status, const QString& code, const QString& message) const {
    LogData data{{QStringLiteral("method"), request.method()},
                 {QStringLiteral("path"), request.path()},
                 {QStringLiteral("status"), status},
                 {QStringLiteral("code"), code},
                 {QStringLiteral("message"), message}};
    // An unknown address is recorded as a null value, so the field is present in each phone
    // record.
    if (kind_ == Kind::phone) data.emplace_back(QStringLiteral("from"), addressText(request));
    AppLog::warning(component_, QStringLiteral("refused"), data);
}

void ApiRouter::logConnectionError(QAbstractSocket::SocketError error) const {
    AppLog::debug(component_, QStringLiteral("connection failed"),
                  {{QStringLiteral("error"), describeConnectionError(error)}});
}

QCoro::Task<Json> ApiRouter::readJsonBody(HttpRequest& request) const {
    // Set before the first read, so that it bounds the whole body and not just the later pieces.
    request.setBodyLimit(kJsonBodyLimit);
    QByteArray bytes;
    bool tooLarge = false;
    try {
        // An empty piece marks the end of the body, so the loop stops there.
        for (QByteArray piece = co_await request.readBodyPiece(); !piece.isEmpty();
             piece = co_await request.readBodyPiece())
            bytes += piece;
    } catch (const HttpBodyTooLarge&) {
        tooLarge = true;
    }
    if (tooLarge) {
        const QString code = QStringLiteral("bad_request"), message = QStringLiteral("Body too large");
        if (kind_ == Kind::phone) throw PhoneApiException(413, code, message, false);
        throw HttpApiException(413, code, message, false);
    }
    co_return parseJsonObjectBody(bytes);
}

}  // namespace tl
