#pragma once

#include "app/core/date_time.h"
#include "app/core/time_source.h"
#include "app/core/view_model/view_model.h"
#include "app/core/view_model/view_model_spec.h"
#include "app/database/item_id.h"
#include "app/library_ops/app_lock_service.h"
#include "app/library_ops/password_record.h"
#include "app/library_session/library_session.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tl {

class PrivateSpaceService;

// What became of the desktop's last request to the phones to open the private space.
enum class PrivateRequestState { none, waiting, denied, expired };
QString name(PrivateRequestState state);
// "PrivateRequestState." followed by the name.
QString toString(PrivateRequestState state);

// The refusals of the phone-side operations, as the phone API maps them to answers.
namespace PrivateError {
inline const QString libraryOffline = QStringLiteral("library_offline");
inline const QString notSetUp = QStringLiteral("not_set_up");
inline const QString alreadySetUp = QStringLiteral("already_set_up");
inline const QString notEmpty = QStringLiteral("not_empty");
inline const QString sameAsAppLock = QStringLiteral("same_as_app_lock");
inline const QString wrongPassword = QStringLiteral("wrong_password");
inline const QString tooManyTries = QStringLiteral("too_many_tries");
inline const QString notFound = QStringLiteral("not_found");
}  // namespace PrivateError

// A phone's access to the private routes: a 43-character random text, valid while each use comes less than
// `idleSeconds` after the one before it (or after its issue).
struct PrivateToken {
    QString token;
    int idleSeconds = 300;

    // The token itself is never shown.
    QString toString() const;
    bool operator==(const PrivateToken&) const = default;
};

// What a phone may know before opening the private space.
struct PrivateStatus {
    // A record is held (the placeholder too).
    bool setUp = false;
    QString hint;

    // Not set up, with no hint, without a service.
    static PrivateStatus of(const PrivateSpaceService* service);
    QString toString() const;
    bool operator==(const PrivateStatus&) const = default;
};

// The answer of a phone-side operation that gives a token: a refusal, or the token.
struct PrivateAnswer {
    std::optional<QString> error;
    std::optional<PrivateToken> token;

    QString toString() const;
    bool operator==(const PrivateAnswer&) const = default;
};

struct PrivateSpaceOptions {
    // The iteration count of new records.
    int rounds = kDefaultPasswordRounds;
    HashPassword hashPassword = pbkdf2Sha256;
    std::shared_ptr<TimeSource> time = systemTime();
    // How often requests expire and the idle time is checked.
    std::chrono::milliseconds tickPeriod{10000};
    // The app lock whose locking locks the private space too and whose password the private space may not
    // share; without it neither applies.
    std::optional<ViewModelSpec<AppLockService>> appLock;
};

// The private space: chosen items hidden under the library's private folder, opened on the desktop only when
// a paired phone approves a request with the space's own password, and opened by phones for themselves with
// short-lived tokens. It follows the session of the library the host has open, and keeps what belongs to that
// library (the record, the lock, the throttle, the tokens, the request and the queue of moves) in the session,
// so that it goes with it; it re-locks on idleness, when the user leaves its screens and when the app lock
// locks. Every operation that waits runs as a job of its session: an answer that comes after the library was
// closed is dropped and the phone told `library_offline`. Phones reach it through PrivateApi. Listeners are
// notified on every change of the state the screens show.
class PrivateSpaceService : public ViewModel {
    Q_OBJECT

public:
    static const QString kServiceKey;
    // The application-wide instance made by `builder`.
    static ViewModelSpec<PrivateSpaceService> spec(std::function<std::unique_ptr<PrivateSpaceService>()> builder);
    // The application-wide instance, following the application-wide app lock.
    static ViewModelSpec<PrivateSpaceService> spec();

    // The tick starts at once.
    explicit PrivateSpaceService(PrivateSpaceOptions options = {});

    // ---- State (of the library followed; as without one when there is none) ----
    // None: not set up; the placeholder: set up but impossible to open.
    std::optional<PrivatePasswordRecord> record() const;
    bool isLoaded() const;
    bool isUnlocked() const;
    int pendingMoves() const;
    PrivateRequestState requestState() const;
    int failures() const;
    int retryAfterSeconds() const;
    // The session followed, while it is open.
    std::shared_ptr<LibrarySession> session() const;
    // Loaded, with an open session.
    bool libraryReady() const;
    // The pending request's id while it is younger than 120 s.
    std::optional<QString> currentRequestId() const;

    // ---- Life with the library host ----

    // Once per session, during its open: reads the record, counts the queue and starts working it off, each
    // pass under the session's gate. Never fails.
    QCoro::Task<void> load(std::shared_ptr<LibrarySession> session);
    // Before every open, when one fails and when the library goes offline: the session is forgotten.
    void detach();

    // ---- The desktop ----

    // Locks and drops a pending request; nothing when locked without one.
    void lock();
    // User input: the idle time starts again.
    void noteActivity();
    // Asks the phones to open the private space; nothing without a record or while unlocked.
    void requestFromPhone();
    void cancelRequest();
    // For a password that may not be the private space's (the app lock's): a counted password attempt under
    // the throttle that opens nothing. `ok` when it is the private space's password, `throttled` during a
    // lockout; `wrong`, without deriving or counting anything, when no record or the placeholder is held.
    QCoro::Task<UnlockResult> attemptMatch(QString password);
    // Expires the request after 120 s and locks after 300 s without input; run by the tick.
    void tick();

    // ---- Moves of items ----

    // Makes the items and every item sharing a file with them private and queues their files to move in;
    // gives the items newly private (0 without a library, without a record or with the placeholder).
    QCoro::Task<int> hideItems(QList<ItemId> items);
    // While unlocked: queues the items and those sharing files with them to move out, and awaits the queue.
    QCoro::Task<void> unhideItems(QList<ItemId> items);
    // Starts the queue loop of the session followed, or asks the running one for another pass; completes when
    // the loop ends.
    QCoro::Task<void> drainMoves();

    // ---- Phones (through PrivateApi) ----

    QCoro::Task<PrivateAnswer> setUp(QString deviceId, QString password, QString hint);
    QCoro::Task<PrivateAnswer> unlock(QString deviceId, QString password);
    // The current password is tried first, so that a wrong one learns nothing about the new one.
    QCoro::Task<std::optional<QString>> changePassword(QString current, QString next, QString hint);
    QCoro::Task<std::optional<QString>> disable(QString password);
    QStringList pendingRequestIds() const;
    QCoro::Task<std::optional<QString>> approve(QString id, QString password);
    void deny(const QString& id);
    bool tokenValid(const QString& deviceId, const std::optional<QString>& token);
    void revokeToken(const std::optional<QString>& token);
    // A paired phone was removed: its tokens go.
    void forgetDevice(const QString& deviceId);

    // ---- Parts of the above ----

    // Whether the password opens the record held; false without one.
    QCoro::Task<bool> passwordMatches(QString password);
    // Reads the queue's length into pendingMoves.
    QCoro::Task<void> refreshCounts();

protected:
    void dispose() override;

private:
    struct Request {
        QString id;
        DateTime created;
    };
    struct TokenEntry {
        QString deviceId;
        DateTime lastUsed;
    };
    // What the service keeps for one library, in that library's session.
    struct LibraryState;

    // The state of the session followed while it is open, else null.
    std::shared_ptr<LibraryState> state() const;
    void armTick();
    // The app lock's counted test of the password; `wrong` when there is no app lock or it has no record.
    QCoro::Task<UnlockResult> isAppLockPassword(QString password);
    // A password attempt under the library's throttle, logged; opens nothing.
    QCoro::Task<UnlockResult> unlockFromPhone(std::shared_ptr<LibraryState> state, QString password);
    // unlockFromPhone as a refusal: none for ok, "wrong_password" or "too_many_tries".
    QCoro::Task<std::optional<QString>> unlockErrorCode(std::shared_ptr<LibraryState> state, QString password);
    QCoro::Task<PrivatePasswordRecord> makeRecord(QString password, QString hint);
    // Writes the record to the session's store and holds it in the state.
    QCoro::Task<void> saveRecord(std::shared_ptr<LibrarySession> session, std::shared_ptr<LibraryState> state,
                                 PrivatePasswordRecord record);
    PrivateToken issueToken(LibraryState& state, const QString& deviceId);
    void followAppLock();
    static QCoro::Task<void> moveLoop(QPointer<PrivateSpaceService> self, std::shared_ptr<LibrarySession> session,
                                      std::shared_ptr<LibraryState> state);
    static QCoro::Task<void> movePass(std::shared_ptr<LibrarySession> session);

    PrivateSpaceOptions options_;
    DateTime lastActivity_;
    std::weak_ptr<LibrarySession> session_;
    QPointer<AppLockService> appLock_;
    bool followingAppLock_ = false;
    std::shared_ptr<void> tickTimer_;
};

// User input seen by the application: the app lock's and the private space's idle times start again.
void markUserActivity(AppLockService& appLock, PrivateSpaceService& privateSpace);

// The phone API's way to the private space: looks the service up on every call and forwards to it. Without a
// service the library counts as offline.
class PrivateApi {
public:
    using Lookup = std::function<PrivateSpaceService*()>;
    explicit PrivateApi(Lookup lookup);

    PrivateStatus status() const;
    QCoro::Task<PrivateAnswer> setUp(QString deviceId, QString password, QString hint);
    QCoro::Task<PrivateAnswer> unlock(QString deviceId, QString password);
    QCoro::Task<std::optional<QString>> changePassword(QString current, QString next, QString hint);
    QCoro::Task<std::optional<QString>> disable(QString password);
    QStringList pendingRequestIds() const;
    QCoro::Task<std::optional<QString>> approve(QString id, QString password);
    void deny(const QString& id);
    bool tokenValid(const QString& deviceId, const std::optional<QString>& token);
    void revokeToken(const std::optional<QString>& token);

private:
    Lookup lookup_;
};

}  // namespace tl
