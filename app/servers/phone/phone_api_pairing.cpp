// Pairing by the QR code's one-time code or by discovery with the desktop user's approval, and the routes
// through which a paired phone reads, renames or removes its own record.
#include "app/core/app_log.h"
#include "app/core/utilities.h"
#include "app/servers/phone/phone_api.h"

#include <QCoro/QCoroFuture>
#include <QPromise>

#include <chrono>
#include <memory>

namespace tl {
namespace {

const QString kPairingRoutesComponent = QStringLiteral("pairing");

// Brings the lifetimes, given in seconds, to the unit of DateTime's micros, so that 60 s becomes
// 60,000,000 and can be compared with a difference of two times.
constexpr qint64 micros(std::chrono::seconds duration) {
    return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

PhoneApiException pairingRefusal(int status, const char* code, const char* message, bool retryable = false) {
    return PhoneApiException(status, QLatin1String(code), QLatin1String(message), retryable);
}

// Finishes the approval's completion signal however the confirmation ends.
class FinishOnExit {
public:
    explicit FinishOnExit(std::shared_ptr<QPromise<void>> promise) : promise_(std::move(promise)) {}
    // Runs on a normal end, on a throw and when a suspended coroutine is destroyed, so whoever
    // holds the future is not left waiting.
    ~FinishOnExit() { promise_->finish(); }
    // A copy would finish the promise when the copy went away, while the confirmation was still
    // running.
    FinishOnExit(const FinishOnExit&) = delete;
    FinishOnExit& operator=(const FinishOnExit&) = delete;

private:
    std::shared_ptr<QPromise<void>> promise_;
};

}  // namespace

// First of two steps: it stores a pending pairing under a random id, which confirmPairing later
// takes out. A request with a code must match the current one; a request without a code is
// accepted here too, but then needs the desktop user's approval in the second step.
QCoro::Task<std::optional<Json>> PhoneApi::startPairing(HttpRequest& request, std::optional<PairedPhone>) {
    QCoro::Task<Json> reading = router_.readJsonBody(request);
    const Json body = co_await std::move(reading);
    const PairStartRequest start = PairStartRequest::fromJson(body);

    const DateTime now = hooks_.time->now();
    // Old entries are dropped before the limit below is checked, so abandoned requests do not keep
    // new phones out for longer than the lifetime.
    pendingPairings_.removeIf([&now](const QString&, const PendingPairing& pending) {
        return now.micros - pending.createdAt.micros > micros(kPendingPairingLifetime);
    });

    // Becomes true only after a matching code, and is what lets confirmPairing skip the approval.
    bool viaQr = false;
    if (start.code) {
        if (!pairingCode_ || now > pairingCode_->expiresAt)
            throw pairingRefusal(410, "pairing_expired", "Pairing code expired");
        // The failure is counted before the throw. Once the limit is reached the code is gone, and
        // further tries get the 410 above even with the right code.
        if (!constantTimeEquals(*start.code, pairingCode_->code)) {
            countCodeFailure();
            throw pairingRefusal(403, "pairing_code_invalid", "Wrong pairing code");
        }
        // Spent: the QR code keeps showing it until its next renewal.
        pairingCode_.reset();
        viaQr = true;
    }
    // Nothing from this check to the insertion below suspends, so another request handled on the
    // same thread cannot slip in between and exceed the limit.
    if (pendingPairings_.size() >= std::size_t(kMaxPendingPairings))
        throw pairingRefusal(429, "busy", "Too many pairing requests", true);

    // The phone gets both values. The nonce is also kept, because confirmPairing needs it for the
    // short string shown for approval.
    const PairStartResponse response{randomToken(32), randomToken(32)};
    pendingPairings_[response.pairingId] = PendingPairing{start, response.serverNonce, viaQr, now};
    AppLog::info(kPairingRoutesComponent, QStringLiteral("pair request"),
                 {{QStringLiteral("device"), start.phone.deviceName},
                  {QStringLiteral("model"), start.phone.model},
                  {QStringLiteral("qr"), viaQr},
                  {QStringLiteral("pending"), qulonglong(pendingPairings_.size())}});
    co_return response.toJson();
}

// Must be called while pairingCode_ is set. With a limit of 5, the fifth wrong code would remove
// it.
void PhoneApi::countCodeFailure() {
    if (++pairingCode_->failures >= kMaxCodeFailures) pairingCode_.reset();
}

// Second step: checks the pending entry and the phone's nonce, asks the desktop user unless a code
// was used, then stores the phone and returns its token.
QCoro::Task<std::optional<Json>> PhoneApi::confirmPairing(HttpRequest& request, std::optional<PairedPhone>) {
    QCoro::Task<Json> reading = router_.readJsonBody(request);
    const Json body = co_await std::move(reading);
    const PairConfirmRequest confirm = PairConfirmRequest::fromJson(body);

    // Taken out whatever happens next: a failed confirmation has to start again.
    const std::optional<PendingPairing> pending = pendingPairings_.take(confirm.pairingId);
    // The age is checked again because startPairing is what sweeps old entries, and it may not
    // have run since. An unknown id and an expired one get the same answer.
    if (!pending || hooks_.time->now().micros - pending->createdAt.micros > micros(kPendingPairingLifetime))
        throw pairingRefusal(410, "pairing_expired", "Pairing request expired");
    // The phone sent this hash in the first step, before it knew the server's nonce. The match
    // shows that it did not choose its own nonce afterwards.
    if (tokenHash(confirm.phoneNonce) != pending->request.commitment)
        throw pairingRefusal(400, "pairing_commitment_mismatch", "Nonce does not match commitment");

    const PhoneDescriptor& phone = pending->request.phone;
    const LogData device{{QStringLiteral("device"), phone.deviceName}};
    if (!pending->viaQr) {
        auto done = std::make_shared<QPromise<void>>();
        done->start();
        // Lives to the end of this block, so the approval's future finishes on an answer, a
        // timeout or an error, and on a yes before the phone is saved.
        const FinishOnExit finish(done);
        PairingApproval approval{
            confirm.pairingId, phone,
            shortAuthString(hooks_.identity->fingerprint, phone.deviceId, confirm.phoneNonce, pending->serverNonce),
            done->future()};
        AppLog::info(kPairingRoutesComponent, QStringLiteral("asking for approval"), device);
        QCoro::Task<std::optional<bool>> waiting = waitForApproval(std::move(approval));
        const std::optional<bool> answer = co_await std::move(waiting);
        // No value means that the time ran out, which is kept apart from a declined request: 408
        // here, 403 below.
        if (!answer) {
            AppLog::warning(kPairingRoutesComponent, QStringLiteral("approval timed out"), device);
            throw pairingRefusal(408, "pairing_timeout", "Nobody answered on the computer");
        }
        AppLog::info(kPairingRoutesComponent, *answer ? QStringLiteral("approved") : QStringLiteral("declined"),
                     device);
        if (!*answer) throw pairingRefusal(403, "pairing_rejected", "Pairing was declined");
    }

    // The repository gets the token's hash and the phone gets the token itself in this one answer.
    // Saving comes first, so a failed save throws before a token is handed out that the repository
    // does not know.
    const QString token = randomToken(32);
    QCoro::Task<void> saving = repository().save(
        PairedPhone{phone.deviceId, phone.deviceName, phone.model, tokenHash(token), hooks_.time->now(), {}, {}});
    co_await std::move(saving);
    AppLog::info(kPairingRoutesComponent, QStringLiteral("paired"),
                 {{QStringLiteral("device"), phone.deviceName},
                  {QStringLiteral("model"), phone.model},
                  {QStringLiteral("qr"), pending->viaQr}});
    Json answer{{"device_token", toStd(token)}};
    desktopInfo().appendTo(answer);
    co_return answer;
}

// Lets the user's answer race a timer: the first to settle the outcome decides. True is a yes,
// false a no or a cancelled request, and no value a timeout.
QCoro::Task<std::optional<bool>> PhoneApi::waitForApproval(PairingApproval approval) {
    auto outcome = std::make_shared<QPromise<std::optional<bool>>>();
    outcome->start();
    const QFuture<std::optional<bool>> settled = outcome->future();
    // Ignores whatever comes second. It holds the promise by shared pointer, so an answer that
    // arrives after this coroutine has returned still finds it alive.
    const auto settle = [outcome](std::optional<bool> answer) {
        if (outcome->future().isFinished()) return;
        outcome->addResult(answer);
        outcome->finish();
    };
    // The handle is kept in a local so that it lasts for the whole wait.
    const std::shared_ptr<void> timer = hooks_.time->startTimer(kApprovalWait, [settle] { settle(std::nullopt); });
    // An answer that can no longer come (the server host went away) is a "no".
    hooks_.requestApproval(approval)
        .then(QtFuture::Launch::Sync, [settle](bool allowed) { settle(allowed); })
        .onCanceled([settle] { settle(false); });
    const std::optional<bool> answer = co_await settled;
    co_return answer;
}

QCoro::Task<std::optional<Json>> PhoneApi::me(HttpRequest&, std::optional<PairedPhone> phone) {
    QCoro::Task<void> touching = repository().touch(phone->deviceId, hooks_.time->now());
    co_await std::move(touching);
    Json answer{{"device_id", toStd(phone->deviceId)}};
    desktopInfo().appendTo(answer);
    co_return answer;
}

// Compares with the stored name, not the display name. An unchanged name skips the write and the
// log line but gets the same empty answer.
QCoro::Task<std::optional<Json>> PhoneApi::renameMe(HttpRequest& request, std::optional<PairedPhone> phone) {
    QCoro::Task<Json> reading = router_.readJsonBody(request);
    const Json body = co_await std::move(reading);
    const RenameRequest rename = RenameRequest::fromJson(body);
    if (rename.deviceName != phone->name) {
        QCoro::Task<void> renaming = repository().rename(phone->deviceId, rename.deviceName);
        co_await std::move(renaming);
        AppLog::info(
            kPairingRoutesComponent, QStringLiteral("phone renamed itself"),
            {{QStringLiteral("device"), shortId(phone->deviceId)}, {QStringLiteral("name"), rename.deviceName}});
    }
    co_return Json::object();
}

// The phone is this coroutine's own copy, so its name can still be logged once the record is gone.
QCoro::Task<std::optional<Json>> PhoneApi::unpairMe(HttpRequest&, std::optional<PairedPhone> phone) {
    QCoro::Task<void> removing = repository().remove(phone->deviceId);
    co_await std::move(removing);
    AppLog::info(kPairingRoutesComponent, QStringLiteral("unpaired by phone"),
                 {{QStringLiteral("device"), phone->displayName()}});
    co_return Json::object();
}

}  // namespace tl
