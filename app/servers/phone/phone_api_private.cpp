// The private-space routes: phones set the private space up, open it for themselves and list its items,
// change or remove its password and answer the desktop's requests to open it. Passwords and tokens are never
// logged.
#include "app/core/app_log.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_lookups.h"
#include "app/servers/phone/phone_api.h"
#include "app/servers/phone_library/library_answers.h"

namespace tl {
namespace {

const QString kPrivateRoutesComponent = QStringLiteral("private");
const QString kRequestsPrefix = QStringLiteral("/v1/private/requests/");
constexpr qsizetype kMinPasswordLength = 4;

PhoneApiException privateRefusal(int status, const char* code, const char* message, bool retryable = false) {
    return PhoneApiException(status, QLatin1String(code), QLatin1String(message), retryable);
}

// For required fields: a missing key or a value that is not a string throws from the Json library.
QString text(const Json& body, const char* key) { return toQString(body.at(key).get<std::string>()); }

// A missing key and an explicit null both give a null string, while a value of another type still
// throws.
QString optionalText(const Json& body, const char* key) {
    const auto found = body.find(key);
    return found == body.end() || found->is_null() ? QString() : toQString(found->get<std::string>());
}

// The size counts UTF-16 units, so a character outside the basic plane, such as most emoji, counts
// as two of the four.
void requireLength(const QString& password) {
    if (password.size() < kMinPasswordLength) throw privateRefusal(400, "bad_request", "Password too short");
}

// The private space reports failure as an optional code, where no value means success. Callers run
// this straight after the wait, so the log line and the answer that follow are reached only on
// success.
void throwIfError(const std::optional<QString>& error) {
    if (error) throw privateErrorFor(*error);
}

Json tokenJson(const PrivateToken& token) {
    return Json{{"token", toStd(token.token)}, {"idle_seconds", token.idleSeconds}};
}

// No header gives no value, which differs from a header that is present but empty.
std::optional<QString> privateTokenOf(const HttpRequest& request) {
    const std::optional<QByteArray> header = request.header("x-private-token");
    if (!header) return std::nullopt;
    return QString::fromUtf8(*header);
}

void logByPhone(const QString& message, const PairedPhone& phone) {
    AppLog::info(kPrivateRoutesComponent, message, {{QStringLiteral("device"), phone.displayName()}});
}

}  // namespace

// Maps the private space's error codes to HTTP refusals. A listed code is passed on to the phone
// unchanged, so "too_many_tries" becomes a retryable 429 with the same code.
PhoneApiException privateErrorFor(const QString& code) {
    struct Answer {
        const char* code;
        int status;
        const char* message;
        bool retryable;
    };
    static constexpr Answer kAnswers[] = {
        {"wrong_password", 403, "Wrong password", false},
        {"too_many_tries", 429, "Too many wrong passwords; try again later", true},
        {"not_set_up", 409, "No private space on this computer", false},
        {"already_set_up", 409, "The private space is set up already", false},
        {"not_empty", 409, "Move everything out of the private space first", false},
        {"same_as_app_lock", 422, "Can't be the app lock's password", false},
        {"not_found", 404, "No such request", false},
    };
    // The codes are distinct, so the order of the table does not matter.
    for (const Answer& answer : kAnswers)
        if (code == QLatin1String(answer.code))
            return privateRefusal(answer.status, answer.code, answer.message, answer.retryable);
    // Any code not in the table ends up here, so a new error code needs its own row or phones will
    // be told that the library is offline.
    return privateRefusal(503, "library_offline", "Choose a backup folder on the computer first", true);
}

// The token is checked together with the phone's id, not on its own. Both privateItems and
// serveBlob rely on this.
bool PhoneApi::privateTokenValid(const HttpRequest& request, const PairedPhone& phone) {
    return hooks_.privateSpace.tokenValid(phone.deviceId, privateTokenOf(request));
}

// Shared by the routes whose body needs just a password. It reads the request's body, so callers
// use it instead of readJsonBody, not after it.
QCoro::Task<QString> PhoneApi::readPassword(HttpRequest& request) {
    QCoro::Task<Json> reading = router_.readJsonBody(request);
    const Json body = co_await std::move(reading);
    co_return text(body, "password");
}

// Asks for no token, so a phone can fetch the hint before it has opened the private space.
QCoro::Task<std::optional<Json>> PhoneApi::privateStatus(HttpRequest&, std::optional<PairedPhone>) {
    const PrivateStatus status = hooks_.privateSpace.status();
    co_return Json{{"set_up", status.setUp}, {"hint", toStd(status.hint)}};
}

// Success returns a token at once, so the phone that set the space up need not unlock it
// separately.
QCoro::Task<std::optional<Json>> PhoneApi::privateSetUp(HttpRequest& request, std::optional<PairedPhone> phone) {
    QCoro::Task<Json> reading = router_.readJsonBody(request);
    const Json body = co_await std::move(reading);
    const QString password = text(body, "password");
    const QString hint = optionalText(body, "hint");
    // Checked before the hook is called, so a password that is too short changes nothing.
    requireLength(password);
    QCoro::Task<PrivateAnswer> setting = hooks_.privateSpace.setUp(phone->deviceId, password, hint);
    const PrivateAnswer answer = co_await std::move(setting);
    throwIfError(answer.error);
    logByPhone(QStringLiteral("set up by phone"), *phone);
    // Reached only without an error, when the answer is expected to hold a token; value() throws
    // if it does not.
    co_return tokenJson(answer.token.value());
}

// The length is not checked here: whatever was typed goes to the private space, which judges it
// and reports the error code.
QCoro::Task<std::optional<Json>> PhoneApi::privateUnlock(HttpRequest& request, std::optional<PairedPhone> phone) {
    QCoro::Task<QString> reading = readPassword(request);
    const QString password = co_await std::move(reading);
    QCoro::Task<PrivateAnswer> unlocking = hooks_.privateSpace.unlock(phone->deviceId, password);
    const PrivateAnswer answer = co_await std::move(unlocking);
    throwIfError(answer.error);
    logByPhone(QStringLiteral("opened by phone"), *phone);
    co_return tokenJson(answer.token.value());
}

// Pages through the items with the same since and limit as syncChanges. The token is checked
// before the query is parsed, so a locked phone gets the 403 even when its query is malformed.
QCoro::Task<std::optional<Json>> PhoneApi::privateItems(HttpRequest& request, std::optional<PairedPhone> phone) {
    if (!privateTokenValid(request, *phone)) throw privateRefusal(403, "wrong_password", "Unlock first");
    const ChangesQuery query = parseChangesQuery(request);
    const std::shared_ptr<LibraryStore> store = requireLibrary();
    QCoro::Task<ChangesPage> reading = store->lookups().privateItemsPage(query.since, query.limit);
    const ChangesPage page = co_await std::move(reading);
    co_return page.toJson();
}

// The token itself says what to revoke, so the phone's id is not used. A request without the
// header passes no value on.
QCoro::Task<std::optional<Json>> PhoneApi::privateLogout(HttpRequest& request, std::optional<PairedPhone>) {
    hooks_.privateSpace.revokeToken(privateTokenOf(request));
    co_return Json::object();
}

// Only the new password must meet the minimum length; the current one is left for changePassword
// to judge. Leaving the hint out passes a null string, not the previous hint.
QCoro::Task<std::optional<Json>> PhoneApi::privatePassword(HttpRequest& request, std::optional<PairedPhone>) {
    QCoro::Task<Json> reading = router_.readJsonBody(request);
    const Json body = co_await std::move(reading);
    const QString current = text(body, "current");
    const QString next = text(body, "next");
    const QString hint = optionalText(body, "hint");
    requireLength(next);
    QCoro::Task<std::optional<QString>> changing = hooks_.privateSpace.changePassword(current, next, hint);
    const std::optional<QString> error = co_await std::move(changing);
    throwIfError(error);
    co_return Json::object();
}

// The password goes in the body even if the phone already holds a token, which is not looked at
// here.
QCoro::Task<std::optional<Json>> PhoneApi::privateDisable(HttpRequest& request, std::optional<PairedPhone>) {
    QCoro::Task<QString> reading = readPassword(request);
    const QString password = co_await std::move(reading);
    QCoro::Task<std::optional<QString>> disabling = hooks_.privateSpace.disable(password);
    const std::optional<QString> error = co_await std::move(disabling);
    throwIfError(error);
    co_return Json::object();
}

// Each waiting request is listed with its id, which the phone puts into the path of
// privateRequestAction, and with this computer's name, read once for all of them.
QCoro::Task<std::optional<Json>> PhoneApi::privateRequests(HttpRequest&, std::optional<PairedPhone>) {
    Json requests = Json::array();
    const QString computerName = desktopInfo().desktopName;
    for (const QString& id : hooks_.privateSpace.pendingRequestIds())
        requests.push_back(Json{{"id", toStd(id)}, {"computer_name", toStd(computerName)}});
    co_return Json{{"requests", std::move(requests)}};
}

// Splits the rest of the path at its first slash: "ab12/approve" has it at index 4, giving the id
// "ab12" and the action "approve".
QCoro::Task<std::optional<Json>> PhoneApi::privateRequestAction(HttpRequest& request, std::optional<PairedPhone> phone) {
    // The router gives the path percent-decoded already.
    const QString rest = request.path().mid(kRequestsPrefix.size());
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    // Covers both a path without a slash (-1) and an empty id (0).
    if (slash < 1) throw noSuchEndpointRefusal();
    const QString id = rest.left(slash);
    const QString action = rest.mid(slash + 1);
    // Approving needs the password in the body, so the phone's pairing alone does not open the
    // space.
    if (action == QLatin1String("approve")) {
        QCoro::Task<QString> reading = readPassword(request);
        const QString password = co_await std::move(reading);
        QCoro::Task<std::optional<QString>> approving = hooks_.privateSpace.approve(id, password);
        const std::optional<QString> error = co_await std::move(approving);
        throwIfError(error);
        logByPhone(QStringLiteral("approved by phone"), *phone);
        co_return Json::object();
    }
    // Denying takes no password and does not read the body. Nothing deny might return is looked
    // at.
    if (action == QLatin1String("deny")) {
        hooks_.privateSpace.deny(id);
        co_return Json::object();
    }
    // An empty action and one with a further segment, such as "approve/x", match neither name and
    // end here.
    throw noSuchEndpointRefusal();
}

}  // namespace tl
