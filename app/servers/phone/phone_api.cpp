/*
 * Answers phone requests over HTTPS by matching them against one fixed table of paths and
 * member-function handlers. The constructor wraps each table entry in a closure for the router,
 * and `listen` then binds the port and starts taking requests. A request passes through `serve`,
 * `handle` and the router to `call`, which checks the bearer token if the route asks for it before
 * it runs the handler. Refusals travel as exceptions, so a failed check ends the request before
 * later steps run. Handlers look up the library through its hook for each request, because it can
 * be closed or replaced while the server runs.
 */
#include "app/servers/phone/phone_api.h"

#include "app/core/utilities.h"
#include "app/library_session/library_session.h"

#include <stdexcept>

namespace tl {
namespace {

const QString kGet = QStringLiteral("GET");
const QString kPost = QStringLiteral("POST");

}  // namespace

const std::vector<PhoneRoute>& PhoneApi::routes() {
    using enum PhoneAccess;
    // The closures built in `apiRoutes` keep references to these elements, so the table must be
    // static and must not change after it is built. A paired-phone handler may dereference its
    // phone argument; a handler marked `anyone` receives none.
    static const std::vector<PhoneRoute> table{
        {kGet, QStringLiteral("/v1/info"), ApiRoute::Match::exact, anyone, &PhoneApi::info},
        {kPost, QStringLiteral("/v1/pair/start"), ApiRoute::Match::exact, anyone, &PhoneApi::startPairing},
        {kPost, QStringLiteral("/v1/pair/confirm"), ApiRoute::Match::exact, anyone, &PhoneApi::confirmPairing},
        {kGet, QStringLiteral("/v1/me"), ApiRoute::Match::exact, pairedPhone, &PhoneApi::me},
        {QStringLiteral("PATCH"), QStringLiteral("/v1/me"), ApiRoute::Match::exact, pairedPhone, &PhoneApi::renameMe},
        {QStringLiteral("DELETE"), QStringLiteral("/v1/me"), ApiRoute::Match::exact, pairedPhone, &PhoneApi::unpairMe},
        // A route without a method takes every method and refuses the ones it does not serve itself.
        {QString(), QStringLiteral("/v1/backup/plan"), ApiRoute::Match::exact, pairedPhone, &PhoneApi::uploads},
        {QString(), QStringLiteral("/v1/uploads/"), ApiRoute::Match::prefix, pairedPhone, &PhoneApi::uploads},
        {kPost, QStringLiteral("/v1/private/unlock"), ApiRoute::Match::exact, pairedPhone, &PhoneApi::privateUnlock},
        {kGet, QStringLiteral("/v1/private/items"), ApiRoute::Match::exact, pairedPhone, &PhoneApi::privateItems},
        {QStringLiteral("DELETE"), QStringLiteral("/v1/private/session"), ApiRoute::Match::exact, anyone,
         &PhoneApi::privateLogout},
        {kGet, QStringLiteral("/v1/private/status"), ApiRoute::Match::exact, pairedPhone, &PhoneApi::privateStatus},
        {kPost, QStringLiteral("/v1/private/setup"), ApiRoute::Match::exact, pairedPhone, &PhoneApi::privateSetUp},
        {kPost, QStringLiteral("/v1/private/password"), ApiRoute::Match::exact, pairedPhone, &PhoneApi::privatePassword},
        {kPost, QStringLiteral("/v1/private/disable"), ApiRoute::Match::exact, pairedPhone, &PhoneApi::privateDisable},
        {kGet, QStringLiteral("/v1/private/requests"), ApiRoute::Match::exact, pairedPhone, &PhoneApi::privateRequests},
        {kPost, QStringLiteral("/v1/private/requests/"), ApiRoute::Match::prefix, pairedPhone,
         &PhoneApi::privateRequestAction},
        {kGet, QStringLiteral("/v1/sync/changes"), ApiRoute::Match::exact, pairedPhone, &PhoneApi::syncChanges},
        {kGet, QStringLiteral("/v1/devices"), ApiRoute::Match::exact, pairedPhone, &PhoneApi::listDevices},
        {kPost, QStringLiteral("/v1/mutations"), ApiRoute::Match::exact, pairedPhone, &PhoneApi::applyMutations},
        {kGet, QStringLiteral("/v1/albums"), ApiRoute::Match::exact, pairedPhone, &PhoneApi::albums},
        {kGet, QStringLiteral("/v1/pushes"), ApiRoute::Match::exact, pairedPhone, &PhoneApi::pendingPushes},
        {QStringLiteral("DELETE"), QStringLiteral("/v1/pushes/"), ApiRoute::Match::prefix, pairedPhone,
         &PhoneApi::dropPush},
        {kGet, QStringLiteral("/v1/blobs/"), ApiRoute::Match::prefix, pairedPhone, &PhoneApi::serveBlob},
        {QStringLiteral("HEAD"), QStringLiteral("/v1/blobs/"), ApiRoute::Match::prefix, pairedPhone,
         &PhoneApi::serveBlob},
        {QString(), QStringLiteral("/v1/items/"), ApiRoute::Match::prefix, pairedPhone, &PhoneApi::itemRoute},
    };
    return table;
}

// The constructor is private, which rules out `std::make_shared`. Shared ownership is required
// because `listen` and several handlers obtain pointers to this object through
// `enable_shared_from_this`.
std::shared_ptr<PhoneApi> PhoneApi::create(PhoneApiHooks hooks) {
    return std::shared_ptr<PhoneApi>(new PhoneApi(std::move(hooks)));
}

// `apiRoutes` runs while the members declared after `router_` are not yet constructed, so it may
// capture `this` but must not use those members.
PhoneApi::PhoneApi(PhoneApiHooks hooks)
    : hooks_(std::move(hooks)),
      router_(ApiRouter::Kind::phone, apiRoutes()) {}

std::vector<ApiRoute> PhoneApi::apiRoutes() {
    std::vector<ApiRoute> routes;
    // `route` is a reference to an element of the static table, so capturing it by reference stays
    // valid after the loop ends.
    for (const PhoneRoute& route : PhoneApi::routes())
        routes.push_back(ApiRoute{route.method, route.path, route.match,
                                  [this, &route](HttpRequest& request) { return call(route, request); }});
    return routes;
}

PhoneApi::~PhoneApi() { close(); }

// Needs an object already owned by a shared pointer, so it cannot be called from the constructor.
// `server_` is set last: if binding throws, this call has not changed it.
quint16 PhoneApi::listen(quint16 preferredPort) {
    std::unique_ptr<HttpServer> server =
        HttpServer::bindPreferredPort(preferredPort, hooks_.identity->securityContext(), hooks_.time);
    server->setIdleTimeout(kServerIdleTimeout);
    // A shared pointer in the callbacks would form a cycle, with this object owning the server and
    // the server's callback owning this object, and neither would be freed.
    const std::weak_ptr<PhoneApi> weak = weak_from_this();
    server->listen([weak](std::shared_ptr<HttpRequest> request) { return serve(weak, std::move(request)); },
                   [weak](QAbstractSocket::SocketError error) {
                       if (const std::shared_ptr<PhoneApi> api = weak.lock()) api->router_.logConnectionError(error);
                   });
    server_ = std::move(server);
    return server_->port();
}

void PhoneApi::close() {
    // Moving the server out first makes `isListening` false before the closing starts, and lets a
    // second call, such as the destructor's, find nothing to close.
    if (std::unique_ptr<HttpServer> server = std::move(server_)) server->close();
    uploadUpdates_.cancel();
}

QCoro::Task<void> PhoneApi::serve(std::weak_ptr<PhoneApi> api, std::shared_ptr<HttpRequest> request) {
    // Held to the end of the request, so the server's state outlives every request it serves.
    const std::shared_ptr<PhoneApi> self = api.lock();
    // The phone server was destroyed between accepting the request and this point, so no handler
    // runs.
    if (!self) co_return;
    QCoro::Task<void> handled = self->handle(std::move(request));
    co_await std::move(handled);
}

QCoro::Task<void> PhoneApi::handle(std::shared_ptr<HttpRequest> request) { return router_.handle(std::move(request)); }

QCoro::Task<std::optional<Json>> PhoneApi::call(const PhoneRoute& route, HttpRequest& request) {
    std::optional<PairedPhone> phone;
    // On an `anyone` route the token is not looked at, even when one is sent, and the handler gets
    // an empty phone.
    if (route.access == PhoneAccess::pairedPhone) {
        QCoro::Task<PairedPhone> authenticated = authenticate(request);
        phone = co_await std::move(authenticated);
    }
    QCoro::Task<std::optional<Json>> handled = (this->*route.handler)(request, std::move(phone));
    co_return co_await std::move(handled);
}

// The pointer is a `QPointer`, which turns null when the repository is destroyed. Call this again
// after a suspension instead of keeping the reference.
PairedDeviceRepository& PhoneApi::repository() const {
    if (!hooks_.repository) throw std::runtime_error("The paired-device repository is gone");
    return *hooks_.repository;
}

QCoro::Task<PairedPhone> PhoneApi::authenticate(const HttpRequest& request) {
    // An absent header becomes an empty one, so it gets the same refusal as a different scheme.
    const QByteArray header = request.header("authorization").value_or(QByteArray());
    static const QByteArray kScheme = "Bearer ";
    // The comparison is case-sensitive and includes the space: "Bearer abc" leaves "abc" after the
    // 7 characters are cut, while "bearer abc" is refused.
    if (!header.startsWith(kScheme))
        throw PhoneApiException(401, QStringLiteral("unauthorized"), QStringLiteral("Missing token"), false);
    // Only the token's hash is looked up; the token itself goes nowhere.
    const QString hash = tokenHash(QString::fromUtf8(header.mid(kScheme.size())));
    QCoro::Task<std::optional<PairedPhone>> lookup = repository().byTokenHash(hash);
    std::optional<PairedPhone> phone = co_await std::move(lookup);
    if (!phone)
        throw PhoneApiException(401, QStringLiteral("unauthorized"), QStringLiteral("Unknown or revoked token"), false);
    co_return std::move(*phone);
}

// An unset hook, a null session, a closed session and a session without a store all end in the
// same refusal, so callers can use the result and its store without further null checks.
std::shared_ptr<LibrarySession> PhoneApi::requireSession() const {
    std::shared_ptr<LibrarySession> session = hooks_.library ? hooks_.library() : nullptr;
    if (!session || !session->isOpen() || !session->store()) throw libraryOfflineRefusal();
    return session;
}

std::shared_ptr<LibraryStore> PhoneApi::requireLibrary() const { return requireSession()->store(); }

// An unset name hook gives an empty name, whereas an unknown version stays an empty optional and
// is left out of the JSON.
DesktopInfo PhoneApi::desktopInfo() const {
    return DesktopInfo{hooks_.identity->desktopId, hooks_.desktopName ? hooks_.desktopName() : QString(),
                       hooks_.appVersion};
}

QCoro::Task<std::optional<Json>> PhoneApi::info(HttpRequest&, std::optional<PairedPhone>) {
    co_return desktopInfo().toJson();
}

}  // namespace tl
