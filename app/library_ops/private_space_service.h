#pragma once

#include "app/core/date_time.h"
#include "app/core/view_model/view_model.h"
#include "app/core/view_model/view_model_spec.h"
#include "app/database/item_id.h"
#include "app/database/store/library_store.h"
#include "app/library_ops/app_lock_service.h"
#include "app/library_ops/password_record.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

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

// A library operation run under the library host's operation gate, and the runner that does so for one store.
using PrivateAction = std::function<QCoro::Task<void>()>;
using PrivateRunner = std::function<QCoro::Task<void>(PrivateAction)>;

struct PrivateSpaceOptions {
    // The iteration count of new records.
    int rounds = kDefaultPasswordRounds;
    HashPassword hashPassword = pbkdf2Sha256;
    // When given, the current store is always asked of it instead of being the one handed to load.
    std::function<std::shared_ptr<LibraryStore>()> storeAccessor;
    Clock clock = &DateTime::now;
    // How often requests expire and the idle time is checked.
    std::chrono::milliseconds tickPeriod{10000};
    // The app lock whose locking locks the private space too and whose password the private space may not
    // share; without it neither applies.
    std::optional<ViewModelSpec<AppLockService>> appLock;
};

// The private space: chosen items hidden under the library's private folder, opened on the desktop only when
// a paired phone approves a request with the space's own password, and opened by phones for themselves with
// short-lived tokens. It follows the library the host has open and re-locks on idleness, when the user
// leaves its screens and when the app lock locks. Phones reach it through PrivateApi. Listeners are notified
// on every change of the state the screens show.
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

    // ---- State ----
    // None: not set up; the placeholder: set up but impossible to open.
    const std::optional<PrivatePasswordRecord>& record() const { return record_; }
    bool isLoaded() const { return loaded_; }
    bool isUnlocked() const { return unlocked_; }
    int pendingMoves() const { return pendingMoves_; }
    PrivateRequestState requestState() const { return requestState_; }
    int failures() const { return throttle_.failures(); }
    int retryAfterSeconds() const { return throttle_.retryAfterSeconds(); }
    // The store the service works on: the accessor's, or the one handed to load.
    std::shared_ptr<LibraryStore> currentStore() const;
    // Loaded, with a current store.
    bool libraryReady() const;
    // The pending request's id while it is younger than 120 s.
    std::optional<QString> currentRequestId() const;

    // ---- Life with the library host ----

    // After every library open: reads the record, counts the queue and starts working it off. `runner` runs
    // each pass over the queue under the host's operation gate. Never fails.
    QCoro::Task<void> load(std::shared_ptr<LibraryStore> store, PrivateRunner runner);
    // Before every open, when one fails and when the library goes offline.
    void detach();
    // Forgets the record, the lock, the throttle, the queue count, the tokens and the request, silently.
    void reset();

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
    // Starts the queue loop, or asks the running one for another pass; completes when the loop ends.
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

    // A password attempt under the throttle, logged; opens nothing.
    QCoro::Task<UnlockResult> unlockFromPhone(QString password);
    // unlockFromPhone as a refusal: none for ok, "wrong_password" or "too_many_tries".
    QCoro::Task<std::optional<QString>> unlockErrorCode(QString password);
    QCoro::Task<PrivatePasswordRecord> makeRecord(QString password, QString hint);
    // Writes the record to the current store and holds it; "no library" without a store.
    QCoro::Task<void> saveRecord(PrivatePasswordRecord record);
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

    // The app lock's counted test of the password; `wrong` when there is no app lock or it has no record.
    QCoro::Task<UnlockResult> isAppLockPassword(QString password);
    PrivateToken issueToken(const QString& deviceId);
    void followAppLock();
    // Whether the library the operation began on is still the one served.
    bool stillOn(const std::shared_ptr<LibraryStore>& store, quint64 generation) const;
    static QCoro::Task<void> moveLoop(QPointer<PrivateSpaceService> self, std::shared_ptr<LibraryStore> store);
    static QCoro::Task<void> movePass(QPointer<PrivateSpaceService> self, std::shared_ptr<LibraryStore> store);

    PrivateSpaceOptions options_;
    PasswordThrottle throttle_;
    std::optional<PrivatePasswordRecord> record_;
    bool loaded_ = false;
    bool unlocked_ = false;
    DateTime lastActivity_;
    int pendingMoves_ = 0;
    std::optional<Request> request_;
    PrivateRequestState requestState_ = PrivateRequestState::none;
    // Keyed by the token's hash, never by the token.
    QHash<QString, TokenEntry> tokens_;
    std::shared_ptr<LibraryStore> store_;
    PrivateRunner runner_;
    // Counts resets, so that work begun on one library never lands on the next.
    quint64 generation_ = 0;
    QPointer<AppLockService> appLock_;
    bool followingAppLock_ = false;
    std::optional<QFuture<void>> moveLoop_;
    bool again_ = false;
    QTimer tickTimer_;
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
