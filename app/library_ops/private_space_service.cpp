/*
 * Keeps a library's private items behind a password of their own, for the desktop and for phones.
 * load follows a session and fills the LibraryState kept in it; until then the getters answer with
 * defaults and phones get libraryOffline. Phone calls come in through PrivateApi, check passwords
 * through a throttle, and earn either a hashed, idle-limited token or the approval that opens the
 * desktop. Hiding and unhiding queue moves in the store, which one shared loop carries out. Work
 * suspends often, so the coroutines hold the session and state they began with and check again
 * that the service and library are still there.
 */
#include "app/library_ops/private_space_service.h"

#include "app/core/app_log.h"
#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "app/core/utilities.h"
#include "app/core/view_model/dependency_binding.h"
#include "app/database/enum_names.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_private.h"
#include "app/library_ops/private_mover.h"

#include <QCoro/QCoroFuture>
#include <QPromise>

#include <exception>
#include <stdexcept>
#include <utility>

namespace tl {

// The specialization has to stand before the first use of the names for this enum, here name and
// toString further down.
template <>
struct EnumNames<PrivateRequestState> {
    static constexpr const char* type = "PrivateRequestState";
    // The array's size is part of its type, so a fifth state needs both a new row and the 4
    // raised.
    static constexpr std::array<EnumName<PrivateRequestState>, 4> names{{
        {PrivateRequestState::none, "none"},
        {PrivateRequestState::waiting, "waiting"},
        {PrivateRequestState::denied, "denied"},
        {PrivateRequestState::expired, "expired"},
    }};
};

namespace {

// One component name for all the log lines of the private space.
const QString kPrivateSpaceComponent = QStringLiteral("private");
// A request to the phones waits this long.
constexpr qint64 kRequestSeconds = 120;
// The open private space locks after this long without input.
constexpr qint64 kIdleLockSeconds = 300;
// Counted from a token's last accepted use, not from its issue; issueToken also tells the phone
// this number.
constexpr int kTokenIdleSeconds = 300;
// Passed to randomToken both for phone tokens and for request ids.
constexpr int kTokenBytes = 32;

// Wraps a value that is already known in a finished task. Functions that return a task without
// being coroutines themselves need it on the branches where there is nothing to wait for.
template <typename T>
QCoro::Task<T> settled(T value) {
    co_return value;
}

}  // namespace

QString name(PrivateRequestState state) { return enumName(state); }
QString toString(PrivateRequestState state) { return enumText(state); }

// Shows the token's length in place of its text, so that a logged token or PrivateAnswer gives
// nothing usable away: a token of 5 characters prints as "<5 characters>".
QString PrivateToken::toString() const {
    return QStringLiteral("PrivateToken(token: <%1 characters>, idleSeconds: %2)").arg(token.size()).arg(idleSeconds);
}

// A null service, a library that is not loaded and a library without a record all give the default
// status. A placeholder record counts as set up, which matches setUp refusing to replace it.
PrivateStatus PrivateStatus::of(const PrivateSpaceService* service) {
    const std::optional<PrivatePasswordRecord> record = service ? service->record() : std::nullopt;
    if (!record) return {};
    return {true, record->hint};
}

QString PrivateStatus::toString() const {
    return QStringLiteral("PrivateStatus(setUp: %1, hint: %2)")
        .arg(setUp ? QStringLiteral("true") : QStringLiteral("false"), hint);
}

QString PrivateAnswer::toString() const {
    return QStringLiteral("PrivateAnswer(error: %1, token: %2)")
        .arg(error.value_or(QStringLiteral("none")), token ? token->toString() : QStringLiteral("none"));
}

// ---- PrivateSpaceService ----

const QString PrivateSpaceService::kServiceKey = QStringLiteral("private-space");

// Both overloads use the same key. This one takes the builder from the caller, so a service with
// other options can stand under that key.
ViewModelSpec<PrivateSpaceService> PrivateSpaceService::spec(
    std::function<std::unique_ptr<PrivateSpaceService>()> builder) {
    return ViewModelSpec<PrivateSpaceService>(std::move(builder), kServiceKey);
}

// The usual wiring: the app lock is named in the options, which lets followAppLock watch it and
// isAppLockPassword compare with it.
ViewModelSpec<PrivateSpaceService> PrivateSpaceService::spec() {
    return spec([] {
        PrivateSpaceOptions options;
        options.appLock = AppLockService::spec();
        return std::make_unique<PrivateSpaceService>(options);
    });
}

// What the service keeps for one library. It lives in the library's session and goes with it.
struct PrivateSpaceService::LibraryState {
    explicit LibraryState(std::shared_ptr<TimeSource> time) : throttle(std::move(time)) {}

    // Failures are counted per library, apart from the app lock's own throttle.
    PasswordThrottle throttle;
    // Empty means no password is set up, but that holds only once loaded is true; before that it
    // merely has not been read.
    std::optional<PrivatePasswordRecord> record;
    bool loaded = false;
    // Concerns the desktop alone and is set by approve alone; phones prove themselves with tokens.
    // It is not true while a request is open, since requestFromPhone refuses when unlocked and
    // approve clears the request first.
    bool unlocked = false;
    int pendingMoves = 0;
    // The open request, if there is one. requestState outlives it: after a denial or an expiry
    // this is empty while the state still says denied or expired, for the desktop to show.
    std::optional<Request> request;
    PrivateRequestState requestState = PrivateRequestState::none;
    // Keyed by the token's hash, never by the token.
    QHash<QString, TokenEntry> tokens;
    // Set while a move loop runs, so that further drainMoves calls join it rather than start a
    // second one.
    std::optional<QFuture<void>> moveLoop;
    // Asks the running loop for one more pass, for moves queued after its current pass had begun.
    bool again = false;
};

namespace {

// Ends a phone operation as `library_offline` once its library was closed or the service went.
template <typename Service>
void carryOn(const QPointer<Service>& self, const LibrarySession& session) {
    // Both cases throw the same exception, so the single LibraryClosed handler around each phone
    // operation turns either into libraryOffline. It is called after a co_await, when either may
    // have gone.
    if (!self) throw LibraryClosed();
    session.checkOpen();
}

}  // namespace

// The time source has to be settled first, as both the activity clock and the timer read it.
// Starting lastActivity_ at now gives the idle count a defined beginning.
PrivateSpaceService::PrivateSpaceService(PrivateSpaceOptions options) : options_(std::move(options)) {
    if (!options_.time) options_.time = systemTime();
    lastActivity_ = options_.time->now();
    armTick();
}

// Starts one timer shot that arms the next. The callback holds a QPointer, so a shot that arrives
// after the service was destroyed does nothing.
void PrivateSpaceService::armTick() {
    tickTimer_ = options_.time->startTimer(options_.tickPeriod, [self = QPointer<PrivateSpaceService>(this)] {
        if (!self || self->isDisposed()) return;
        // Arm before ticking: tick notifies listeners, and one of them may dispose the service.
        // dispose then drops the new timer, whereas arming afterwards would start a timer on a
        // disposed service.
        self->armTick();
        self->tick();
    });
}

void PrivateSpaceService::dispose() {
    tickTimer_.reset();
    ViewModel::dispose();
}

// The service holds the session weakly, so it does not keep a library alive. A closed session
// reads as null even while others still hold it, which spares callers a separate check.
std::shared_ptr<LibrarySession> PrivateSpaceService::session() const {
    std::shared_ptr<LibrarySession> session = session_.lock();
    return session && session->isOpen() ? session : nullptr;
}

// Looks the state up without creating it; load is where it is made. Null therefore covers no
// library, a closed one and one that load has not reached, and each getter below has a default for
// it.
std::shared_ptr<PrivateSpaceService::LibraryState> PrivateSpaceService::state() const {
    const std::shared_ptr<LibrarySession> followed = session();
    return followed ? followed->findPart<LibraryState>() : nullptr;
}

std::optional<PrivatePasswordRecord> PrivateSpaceService::record() const {
    const std::shared_ptr<LibraryState> held = state();
    return held ? held->record : std::nullopt;
}

bool PrivateSpaceService::isLoaded() const {
    const std::shared_ptr<LibraryState> held = state();
    return held && held->loaded;
}

bool PrivateSpaceService::isUnlocked() const {
    const std::shared_ptr<LibraryState> held = state();
    return held && held->unlocked;
}

int PrivateSpaceService::pendingMoves() const {
    const std::shared_ptr<LibraryState> held = state();
    return held ? held->pendingMoves : 0;
}

PrivateRequestState PrivateSpaceService::requestState() const {
    const std::shared_ptr<LibraryState> held = state();
    return held ? held->requestState : PrivateRequestState::none;
}

int PrivateSpaceService::failures() const {
    const std::shared_ptr<LibraryState> held = state();
    return held ? held->throttle.failures() : 0;
}

int PrivateSpaceService::retryAfterSeconds() const {
    const std::shared_ptr<LibraryState> held = state();
    return held ? held->throttle.retryAfterSeconds() : 0;
}

bool PrivateSpaceService::libraryReady() const { return isLoaded(); }

// Tests the age itself rather than wait for tick, so a request made at 12:00:00 is gone for phones
// from 12:02:00 on, even if the tick that marks it expired comes a little later.
std::optional<QString> PrivateSpaceService::currentRequestId() const {
    const std::shared_ptr<LibraryState> held = state();
    if (!held || !held->request || options_.time->now() >= held->request->created.addSeconds(kRequestSeconds))
        return std::nullopt;
    return held->request->id;
}

// ---- Life with the library host ----

void PrivateSpaceService::detach() {
    session_.reset();
    notifyListeners();
}

// Called from each load, so the flag keeps a second library from adding a second watcher. When the
// app lock closes, the private space closes with it.
void PrivateSpaceService::followAppLock() {
    if (followingAppLock_ || !options_.appLock) return;
    followingAppLock_ = true;
    appLock_ = watchProvider(dependencyBinding(), *options_.appLock, [this] {
        if (appLock_ && appLock_->isLocked()) lock();
    });
}

// Order matters here: the session is followed first because refreshCounts finds it through
// session(), then the record is read, then the counts, and last the queued moves resume. A library
// closed on the way ends the load quietly.
QCoro::Task<void> PrivateSpaceService::load(std::shared_ptr<LibrarySession> session) {
    const QPointer<PrivateSpaceService> self(this);
    session_ = session;
    followAppLock();
    const std::shared_ptr<TimeSource> time = options_.time;
    // The factory captures the time source and not the service, because the state belongs to the
    // session and may outlive the service.
    const std::shared_ptr<LibraryState> state =
        session->part<LibraryState>([time] { return std::make_shared<LibraryState>(time); });
    if (!state) co_return;

    std::optional<PrivatePasswordRecord> loaded;
    try {
        QCoro::Task<std::optional<PrivatePasswordRecord>> reading = session->run<std::optional<PrivatePasswordRecord>>(
            SessionWork::operations, [session]() -> QCoro::Task<std::optional<PrivatePasswordRecord>> {
                // Three outcomes: stored text gives its record; no text and 0 private items gives
                // no record, so setUp is allowed; no text but, say, 3 private items gives the
                // placeholder, so setUp answers alreadySetUp.
                StorePrivate& store = session->store()->privateSpace();
                try {
                    QCoro::Task<std::optional<QString>> readingText = store.readPrivateSpaceRecord();
                    const std::optional<QString> text = co_await std::move(readingText);
                    if (text) co_return PrivatePasswordRecord::parse(*text);
                    QCoro::Task<int> counting = store.privateItemCount();
                    if (co_await std::move(counting) == 0) co_return std::nullopt;
                    // Private items that nothing can open stay shut rather than open to anyone.
                    if (session->isOpen())
                        AppLog::error(kPrivateSpaceComponent, QStringLiteral("items without a password record"));
                } catch (...) {
                    // A failed read also ends in the placeholder. Treating it as "no record" would
                    // let anyone set a new password over items that already have one.
                    if (session->isOpen())
                        AppLog::error(kPrivateSpaceComponent, QStringLiteral("load failed"), {},
                                      errorText(std::current_exception()));
                }
                co_return PrivatePasswordRecord::placeholder();
            });
        loaded = co_await std::move(reading);
    } catch (const LibraryClosed&) {
        // loaded stays false, so phone operations on this state keep answering libraryOffline.
        co_return;
    }
    if (!self) co_return;
    // Written to the state taken at the start, not to state(): the service may be following
    // another library by now, and this record belongs to the one it was read from.
    state->record = loaded;
    state->loaded = true;

    // A failed count must not undo the load. The record is already in place, so the error is kept,
    // logged and the service stays usable.
    std::exception_ptr countFailure;
    try {
        QCoro::Task<void> counting = refreshCounts();
        co_await std::move(counting);
    } catch (...) {
        countFailure = std::current_exception();
    }
    if (!self || !session->isOpen()) co_return;
    if (countFailure) {
        AppLog::warning(kPrivateSpaceComponent, QStringLiteral("count failed"), {}, errorText(countFailure));
        // refreshCounts notifies when it succeeds; after a failure this call is what tells
        // listeners that the record has loaded.
        notifyListeners();
        co_return;
    }
    AppLog::info(kPrivateSpaceComponent, QStringLiteral("loaded"),
                 {{QStringLiteral("enabled"), state->record.has_value()}});
    // Takes up moves still queued from an earlier run. Detached, so that loading does not wait for
    // files to be moved.
    runDetached(drainMoves());
}

// Reads the queue's length from the store instead of adding and subtracting here, so the shown
// number follows what is stored. It does nothing without an open library, and a store error passes
// to the caller.
QCoro::Task<void> PrivateSpaceService::refreshCounts() {
    const QPointer<PrivateSpaceService> self(this);
    const std::shared_ptr<LibrarySession> session = this->session();
    const std::shared_ptr<LibraryState> state = this->state();
    if (!session || !state) co_return;
    int count = 0;
    try {
        QCoro::Task<int> counting = session->run<int>(
            SessionWork::operations, [session] { return session->store()->privateSpace().privateMoveCount(); });
        count = co_await std::move(counting);
    } catch (const LibraryClosed&) {
        co_return;
    }
    if (!self) co_return;
    state->pendingMoves = count;
    notifyListeners();
}

// ---- The desktop ----

void PrivateSpaceService::tick() {
    const std::shared_ptr<LibraryState> held = state();
    if (!held) return;
    const DateTime now = options_.time->now();
    if (held->request && now >= held->request->created.addSeconds(kRequestSeconds)) {
        // The request goes but the state becomes expired rather than none, so the desktop can say
        // why nothing opened.
        held->request.reset();
        held->requestState = PrivateRequestState::expired;
        AppLog::info(kPrivateSpaceComponent, QStringLiteral("request expired"));
        notifyListeners();
    }
    if (held->unlocked && now >= lastActivity_.addSeconds(kIdleLockSeconds)) {
        AppLog::info(kPrivateSpaceComponent, QStringLiteral("locked"),
                     {{QStringLiteral("reason"), QStringLiteral("idle")}});
        lock();
    }
}

void PrivateSpaceService::lock() {
    const std::shared_ptr<LibraryState> held = state();
    // A denied or expired request stays on show.
    if (!held || (!held->unlocked && !held->request)) return;
    held->unlocked = false;
    held->request.reset();
    held->requestState = PrivateRequestState::none;
    notifyListeners();
}

// Moves the idle limit forward; tick compares with this time.
void PrivateSpaceService::noteActivity() { lastActivity_ = options_.time->now(); }

// Needs a record, since without a password a phone has nothing to approve with, and a locked
// desktop. A second call replaces the first request with a new id and a fresh 120 seconds, so an
// approval of the old id gets notFound.
void PrivateSpaceService::requestFromPhone() {
    const std::shared_ptr<LibraryState> held = state();
    if (!held || !held->record || held->unlocked) return;
    held->request = Request{randomToken(kTokenBytes), options_.time->now()};
    held->requestState = PrivateRequestState::waiting;
    AppLog::info(kPrivateSpaceComponent, QStringLiteral("requested from phone"));
    notifyListeners();
}

void PrivateSpaceService::cancelRequest() {
    const std::shared_ptr<LibraryState> held = state();
    // Unlike lock, this also clears a denied or expired notice, where the request is already gone
    // but the state is not none.
    if (!held || (!held->request && held->requestState == PrivateRequestState::none)) return;
    held->request.reset();
    held->requestState = PrivateRequestState::none;
    notifyListeners();
}

// Answers whether a password is right without unlocking or issuing anything, but it counts in the
// same throttle as the phones' attempts. Without a record, or with a placeholder, it answers wrong
// at once and adds no failure.
QCoro::Task<UnlockResult> PrivateSpaceService::attemptMatch(QString password) {
    const QPointer<PrivateSpaceService> self(this);
    const std::shared_ptr<LibraryState> held = state();
    if (!held || !held->record || held->record->isPlaceholder()) co_return UnlockResult::wrong;
    const HashPassword hash = options_.hashPassword;
    // The tl:: prefix is needed because the member passwordMatches hides the free function. The
    // lambda reads held->record when it runs, so a password changed while the attempt waited is
    // the one compared.
    QCoro::Task<UnlockResult> attempting =
        held->throttle.attempt([hash, held, password]() { return tl::passwordMatches(hash, held->record, password); });
    const UnlockResult result = co_await std::move(attempting);
    // The count, and maybe a lockout, changed.
    if (self && result == UnlockResult::wrong) notifyListeners();
    co_return result;
}

// ---- Moves of items ----

QCoro::Task<int> PrivateSpaceService::hideItems(QList<ItemId> items) {
    const QPointer<PrivateSpaceService> self(this);
    const std::shared_ptr<LibrarySession> session = this->session();
    const std::shared_ptr<LibraryState> held = state();
    // Nothing goes behind a placeholder, which no password opens.
    if (!session || !held || !held->record || held->record->isPlaceholder()) co_return 0;
    const std::shared_ptr<TimeSource> time = options_.time;
    std::optional<int> added;
    QList<ItemId> ids;
    try {
        QCoro::Task<std::optional<int>> hiding = session->run<std::optional<int>>(
            SessionWork::operations, [session, items, time, &ids]() -> QCoro::Task<std::optional<int>> {
                StorePrivate& store = session->store()->privateSpace();
                // Items that share files have to go together, since a file cannot be moved for one
                // item and stay for another.
                QCoro::Task<QList<ItemId>> sharing = store.itemsSharingFiles(items);
                ids = co_await std::move(sharing);
                // Only while the record is still stored: private items without one could never be opened.
                QCoro::Task<std::optional<int>> adding = store.addPrivateItemsIfSetUp(ids, time->now());
                co_return co_await std::move(adding);
            });
        added = co_await std::move(hiding);
    } catch (const LibraryClosed&) {
        co_return 0;
    }
    // An empty added means the store no longer had a record, for example because disable removed
    // it after the check above.
    if (!self || !added) co_return 0;
    // With 2 items asked for and 5 ids found, this logs items 2 and shared 3.
    AppLog::info(
        kPrivateSpaceComponent, QStringLiteral("hidden"),
        {{QStringLiteral("items"), int(items.size())}, {QStringLiteral("shared"), int(ids.size() - items.size())}});
    QCoro::Task<void> counting = refreshCounts();
    co_await std::move(counting);
    // The items are already recorded as private, so the caller gets its count without waiting for
    // the files.
    if (self) runDetached(drainMoves());
    co_return *added;
}

// Taking items out needs an unlocked desktop, unlike hiding. It also waits for the move loop, so
// on return the pass has had its chance at the files.
QCoro::Task<void> PrivateSpaceService::unhideItems(QList<ItemId> items) {
    const QPointer<PrivateSpaceService> self(this);
    const std::shared_ptr<LibrarySession> session = this->session();
    const std::shared_ptr<LibraryState> held = state();
    if (!session || !held || !held->unlocked) co_return;
    int queued = 0;
    try {
        QCoro::Task<int> queueing = session->run<int>(SessionWork::operations, [session, items]() -> QCoro::Task<int> {
            StorePrivate& store = session->store()->privateSpace();
            QCoro::Task<QList<ItemId>> sharing = store.itemsSharingFiles(items);
            // The same widening as in hideItems, so items hidden together because of a shared file
            // come out together.
            const QList<ItemId> ids = co_await std::move(sharing);
            QCoro::Task<void> moving = store.queuePrivateMovesOut(ids);
            co_await std::move(moving);
            co_return int(ids.size());
        });
        queued = co_await std::move(queueing);
    } catch (const LibraryClosed&) {
        co_return;
    }
    if (!self) co_return;
    AppLog::info(kPrivateSpaceComponent, QStringLiteral("unhiding"), {{QStringLiteral("items"), queued}});
    QCoro::Task<void> counting = refreshCounts();
    co_await std::move(counting);
    if (!self) co_return;
    QCoro::Task<void> draining = drainMoves();
    co_await std::move(draining);
}

// Runs queued moves with at most one loop per library. The first caller starts it, later callers
// ask for another pass and wait for the same future. All of them return when the whole loop has
// ended.
QCoro::Task<void> PrivateSpaceService::drainMoves() {
    const std::shared_ptr<LibrarySession> session = this->session();
    const std::shared_ptr<LibraryState> held = state();
    if (!session || !held) co_return;
    QFuture<void> loop;
    if (held->moveLoop) {
        held->again = true;
        // A local copy, because the loop empties held->moveLoop when it ends while callers still
        // await it.
        loop = *held->moveLoop;
    } else {
        auto done = std::make_shared<QPromise<void>>();
        done->start();
        loop = done->future();
        // Stored before the loop starts: a QCoro task runs at once until it first suspends, so the
        // loop could end inside runDetached. Storing afterwards would leave a finished future
        // behind, and later calls would join a loop that no longer runs.
        held->moveLoop = loop;
        // The lambda captures nothing and takes its data as parameters, which are copied into the
        // coroutine's frame. Captures would live in the temporary lambda, which is gone once this
        // statement ends.
        runDetached([](QPointer<PrivateSpaceService> self, std::shared_ptr<LibrarySession> followed,
                       std::shared_ptr<LibraryState> state,
                       std::shared_ptr<QPromise<void>> promise) -> QCoro::Task<void> {
            // The loop's future is forgotten when it ends, so the next drainMoves starts a new one.
            struct End {
                std::shared_ptr<LibraryState> state;
                std::shared_ptr<QPromise<void>> promise;
                // Runs on every way out, exceptions included, so nobody waits forever. The future
                // is forgotten before the promise finishes, so a waiter that wakes and calls
                // drainMoves starts a new loop.
                ~End() {
                    state->moveLoop.reset();
                    promise->finish();
                }
            } const end{state, promise};
            QCoro::Task<void> looping = moveLoop(self, followed, state);
            co_await std::move(looping);
        }(QPointer<PrivateSpaceService>(this), session, held, done));
    }
    co_await loop;
}

// Takes the service as a QPointer, because the loop may outlast it. Errors stop here: they are
// logged, the waiting drainMoves calls return normally, and what is still queued waits for a later
// call.
QCoro::Task<void> PrivateSpaceService::moveLoop(QPointer<PrivateSpaceService> self,
                                                std::shared_ptr<LibrarySession> session,
                                                std::shared_ptr<LibraryState> state) {
    try {
        QCoro::Task<void> looping =
            session->run<void>(SessionWork::privateMoves, [self, session, state]() -> QCoro::Task<void> {
                do {
                    // Cleared before the pass, not after. If a call queues moves during pass 1, it
                    // sets the flag and pass 2 picks them up; clearing afterwards would wipe out
                    // that wish and leave the moves lying.
                    state->again = false;
                    // Each pass runs under the session's gate; none once the library was closed.
                    const ExclusiveAction pass = [session] { return movePass(session); };
                    QCoro::Task<bool> passing = session->runExclusive(pass);
                    // False from the gate means the pass did not go through, and without the
                    // service there are no counts to refresh; either way the loop ends.
                    if (!co_await std::move(passing) || !self) co_return;
                    QCoro::Task<void> counting = self->refreshCounts();
                    co_await std::move(counting);
                } while (self && state->again && session->isOpen());
            });
        co_await std::move(looping);
    } catch (const LibraryClosed&) {
        // The library was closed: the queue waits for its next open.
    } catch (...) {
        AppLog::warning(kPrivateSpaceComponent, QStringLiteral("moving files failed"), {},
                        errorText(std::current_exception()), stackTrace());
    }
}

// A coroutine so that the mover lives in its frame until run has finished; handing the task
// straight back would destroy the mover while it is still in use.
QCoro::Task<void> PrivateSpaceService::movePass(std::shared_ptr<LibrarySession> session) {
    PrivateMover mover(session->store());
    QCoro::Task<PrivateMoveRun> running = mover.run(session->token());
    co_await std::move(running);
}

// ---- Phones ----

QCoro::Task<UnlockResult> PrivateSpaceService::isAppLockPassword(QString password) {
    if (!appLock_ && options_.appLock) appLock_ = dependencyBinding().read(*options_.appLock);
    if (!appLock_) return settled(UnlockResult::wrong);
    return appLock_->attemptMatch(std::move(password));
}

// The plain token leaves in the return value and just its hash is kept, so it cannot be shown
// again later. Earlier tokens of the same device stay valid.
PrivateToken PrivateSpaceService::issueToken(LibraryState& held, const QString& deviceId) {
    const QString token = randomToken(kTokenBytes);
    held.tokens.insert(tokenHash(token), {deviceId, options_.time->now()});
    return {token, kTokenIdleSeconds};
}

QCoro::Task<PrivatePasswordRecord> PrivateSpaceService::makeRecord(QString password, QString hint) {
    return makePasswordRecord(options_.hashPassword, options_.rounds, std::move(password), std::move(hint));
}

QCoro::Task<void> PrivateSpaceService::saveRecord(std::shared_ptr<LibrarySession> session,
                                                  std::shared_ptr<LibraryState> held, PrivatePasswordRecord record) {
    // Store first, memory second: if the write throws, the state keeps the record that is still
    // stored. The other order could accept a password that is lost at the next load.
    QCoro::Task<void> writing = session->store()->privateSpace().writePrivateSpaceRecord(record.toJson());
    co_await std::move(writing);
    held->record = record;
}

// Compares outside the throttle, so a mismatch here adds no failure; unlockFromPhone and
// attemptMatch are the counted ways.
QCoro::Task<bool> PrivateSpaceService::passwordMatches(QString password) {
    const std::shared_ptr<LibraryState> held = state();
    return tl::passwordMatches(options_.hashPassword, held ? held->record : std::nullopt, std::move(password));
}

// Checks a phone's password, with logging and notification, but opens nothing: its callers decide
// what a correct password earns. A throttled attempt is neither logged as a failure nor announced.
QCoro::Task<UnlockResult> PrivateSpaceService::unlockFromPhone(std::shared_ptr<LibraryState> held, QString password) {
    const QPointer<PrivateSpaceService> self(this);
    const HashPassword hash = options_.hashPassword;
    // The record is the one held when the attempt's turn comes.
    QCoro::Task<UnlockResult> attempting = held->throttle.attempt([self, hash, held, password]() -> QCoro::Task<bool> {
        // If the service went while the attempt waited its turn, it is refused without any
        // hashing.
        if (!self) return settled(false);
        return tl::passwordMatches(hash, held->record, password);
    });
    const UnlockResult result = co_await std::move(attempting);
    if (!self) co_return result;
    if (result == UnlockResult::ok) {
        AppLog::info(kPrivateSpaceComponent, QStringLiteral("unlocked"),
                     {{QStringLiteral("from"), QStringLiteral("phone")}});
    } else if (result == UnlockResult::wrong) {
        AppLog::info(kPrivateSpaceComponent, QStringLiteral("unlock failed"),
                     {{QStringLiteral("failures"), held->throttle.failures()},
                      {QStringLiteral("from"), QStringLiteral("phone")}});
        // The number from failures() has changed, and retryAfterSeconds() may have too.
        notifyListeners();
    }
    co_return result;
}

// Puts the result in the form phone operations return, where no value means the password was
// right.
QCoro::Task<std::optional<QString>> PrivateSpaceService::unlockErrorCode(std::shared_ptr<LibraryState> held,
                                                                         QString password) {
    QCoro::Task<UnlockResult> attempting = unlockFromPhone(std::move(held), std::move(password));
    switch (co_await std::move(attempting)) {
        case UnlockResult::ok:
            co_return std::nullopt;
        case UnlockResult::wrong:
            co_return PrivateError::wrongPassword;
        case UnlockResult::throttled:
            co_return PrivateError::tooManyTries;
    }
    // Reached only by a value outside the enumerators; it refuses rather than lets it through.
    co_return PrivateError::wrongPassword;
}

// Creates the password and signs the calling phone in at once. The steps suspend several times,
// hashing included, so the service and session are checked again after each, and the record a
// second time before it is written.
QCoro::Task<PrivateAnswer> PrivateSpaceService::setUp(QString deviceId, QString password, QString hint) {
    const QPointer<PrivateSpaceService> self(this);
    const std::shared_ptr<LibrarySession> session = this->session();
    const std::shared_ptr<LibraryState> held = state();
    // Asking for loaded matters: before that, a missing record would look like a library free to
    // be set up.
    if (!session || !held || !held->loaded) co_return PrivateAnswer{PrivateError::libraryOffline, {}};
    if (held->record) co_return PrivateAnswer{PrivateError::alreadySetUp, {}};
    try {
        QCoro::Task<PrivateAnswer> settingUp = session->run<PrivateAnswer>(
            SessionWork::operations, [self, session, held, deviceId, password, hint]() -> QCoro::Task<PrivateAnswer> {
                // Counts against the app lock's throttle, so that setting up cannot be used to guess its password.
                QCoro::Task<UnlockResult> crossing = self->isAppLockPassword(password);
                const UnlockResult reuse = co_await std::move(crossing);
                carryOn(self, *session);
                // A correct answer from the app lock means the two passwords are equal, which
                // would let one open both.
                if (reuse == UnlockResult::ok) co_return PrivateAnswer{PrivateError::sameAsAppLock, {}};
                if (reuse == UnlockResult::throttled) co_return PrivateAnswer{PrivateError::tooManyTries, {}};
                QCoro::Task<PrivatePasswordRecord> making = self->makeRecord(password, hint);
                const PrivatePasswordRecord made = co_await std::move(making);
                carryOn(self, *session);
                // Another phone set it up meanwhile.
                if (held->record) co_return PrivateAnswer{PrivateError::alreadySetUp, {}};
                QCoro::Task<void> saving = self->saveRecord(session, held, made);
                co_await std::move(saving);
                carryOn(self, *session);
                // Logs whether a hint was given, not its text.
                AppLog::info(kPrivateSpaceComponent, QStringLiteral("set up"),
                             {{QStringLiteral("hint"), !hint.isEmpty()}});
                self->notifyListeners();
                co_return PrivateAnswer{std::nullopt, self->issueToken(*held, deviceId)};
            });
        co_return co_await std::move(settingUp);
    } catch (const LibraryClosed&) {
        co_return PrivateAnswer{PrivateError::libraryOffline, {}};
    }
}

// Gives the phone a token for its own access and leaves the desktop's unlocked flag alone; opening
// the desktop goes through requestFromPhone and approve.
QCoro::Task<PrivateAnswer> PrivateSpaceService::unlock(QString deviceId, QString password) {
    const QPointer<PrivateSpaceService> self(this);
    const std::shared_ptr<LibrarySession> session = this->session();
    const std::shared_ptr<LibraryState> held = state();
    if (!session || !held || !held->loaded) co_return PrivateAnswer{PrivateError::libraryOffline, {}};
    if (!held->record) co_return PrivateAnswer{PrivateError::notSetUp, {}};
    try {
        QCoro::Task<PrivateAnswer> unlocking = session->run<PrivateAnswer>(
            SessionWork::operations, [self, session, held, deviceId, password]() -> QCoro::Task<PrivateAnswer> {
                QCoro::Task<std::optional<QString>> attempting = self->unlockErrorCode(held, password);
                const std::optional<QString> refusal = co_await std::move(attempting);
                if (!self) co_return PrivateAnswer{PrivateError::libraryOffline, {}};
                // Comes before carryOn, so a wrong password is reported as such even if the
                // library closed in the meantime.
                if (refusal) co_return PrivateAnswer{refusal, {}};
                // A token is only ever given for the library whose password opened it.
                carryOn(self, *session);
                co_return PrivateAnswer{std::nullopt, self->issueToken(*held, deviceId)};
            });
        co_return co_await std::move(unlocking);
    } catch (const LibraryClosed&) {
        co_return PrivateAnswer{PrivateError::libraryOffline, {}};
    }
}

// Takes the old password first and the new one after, each through its own throttle: current
// counts against this library's, next against the app lock's. Any refusal leaves the stored record
// as it was.
QCoro::Task<std::optional<QString>> PrivateSpaceService::changePassword(QString current, QString next, QString hint) {
    const QPointer<PrivateSpaceService> self(this);
    const std::shared_ptr<LibrarySession> session = this->session();
    const std::shared_ptr<LibraryState> held = state();
    if (!session || !held || !held->loaded) co_return PrivateError::libraryOffline;
    if (!held->record) co_return PrivateError::notSetUp;
    try {
        QCoro::Task<std::optional<QString>> changing = session->run<std::optional<QString>>(
            SessionWork::operations,
            [self, session, held, current, next, hint]() -> QCoro::Task<std::optional<QString>> {
                QCoro::Task<std::optional<QString>> attempting = self->unlockErrorCode(held, current);
                const std::optional<QString> refusal = co_await std::move(attempting);
                if (!self) co_return PrivateError::libraryOffline;
                if (refusal) co_return refusal;
                carryOn(self, *session);
                // Only now, with the right current password, and counted against the app lock's throttle.
                QCoro::Task<UnlockResult> crossing = self->isAppLockPassword(next);
                const UnlockResult reuse = co_await std::move(crossing);
                carryOn(self, *session);
                if (reuse == UnlockResult::ok) co_return PrivateError::sameAsAppLock;
                if (reuse == UnlockResult::throttled) co_return PrivateError::tooManyTries;
                QCoro::Task<PrivatePasswordRecord> making = self->makeRecord(next, hint);
                const PrivatePasswordRecord made = co_await std::move(making);
                carryOn(self, *session);
                QCoro::Task<void> saving = self->saveRecord(session, held, made);
                co_await std::move(saving);
                carryOn(self, *session);
                // Tokens were earned with the old password, so each phone has to unlock again, the
                // one that made the change included.
                held->tokens.clear();
                AppLog::info(kPrivateSpaceComponent, QStringLiteral("password changed"),
                             {{QStringLiteral("hint"), !hint.isEmpty()}});
                self->notifyListeners();
                co_return std::nullopt;
            });
        co_return co_await std::move(changing);
    } catch (const LibraryClosed&) {
        co_return PrivateError::libraryOffline;
    }
}

// Removes the password, which is allowed only when nothing is private any more, because those
// items could not be opened without it.
QCoro::Task<std::optional<QString>> PrivateSpaceService::disable(QString password) {
    const QPointer<PrivateSpaceService> self(this);
    const std::shared_ptr<LibrarySession> session = this->session();
    const std::shared_ptr<LibraryState> held = state();
    if (!session || !held || !held->loaded) co_return PrivateError::libraryOffline;
    if (!held->record) co_return PrivateError::notSetUp;
    try {
        QCoro::Task<std::optional<QString>> disabling = session->run<std::optional<QString>>(
            SessionWork::operations, [self, session, held, password]() -> QCoro::Task<std::optional<QString>> {
                StorePrivate& store = session->store()->privateSpace();
                QCoro::Task<int> counting = store.privateItemCount();
                const int privateItems = co_await std::move(counting);
                carryOn(self, *session);
                // Asked before the password, so a phone learns that the space is not empty without
                // spending an attempt.
                if (privateItems > 0) co_return PrivateError::notEmpty;
                QCoro::Task<std::optional<QString>> attempting = self->unlockErrorCode(held, password);
                const std::optional<QString> refusal = co_await std::move(attempting);
                if (!self) co_return PrivateError::libraryOffline;
                if (refusal) co_return refusal;
                carryOn(self, *session);
                // Items may have been hidden while the password was checked; the record stays while any is private.
                QCoro::Task<bool> removing = store.removePrivateSpaceRecordIfEmpty();
                const bool removed = co_await std::move(removing);
                carryOn(self, *session);
                if (!removed) co_return PrivateError::notEmpty;
                // Memory follows once the store has confirmed the removal. Tokens, request and
                // unlocked state all rest on the record, so they go with it.
                held->record.reset();
                held->unlocked = false;
                held->tokens.clear();
                held->request.reset();
                held->requestState = PrivateRequestState::none;
                AppLog::info(kPrivateSpaceComponent, QStringLiteral("disabled"));
                self->notifyListeners();
                co_return std::nullopt;
            });
        co_return co_await std::move(disabling);
    } catch (const LibraryClosed&) {
        co_return PrivateError::libraryOffline;
    }
}

// A list of at most one id, since a library holds a single request.
QStringList PrivateSpaceService::pendingRequestIds() const {
    const std::optional<QString> id = currentRequestId();
    return id ? QStringList{*id} : QStringList{};
}

// The one way to unlock the desktop: the phone has to name the open request and give the right
// password. The id is checked first, so a stale approval costs no attempt.
QCoro::Task<std::optional<QString>> PrivateSpaceService::approve(QString id, QString password) {
    const QPointer<PrivateSpaceService> self(this);
    const std::shared_ptr<LibrarySession> session = this->session();
    const std::shared_ptr<LibraryState> held = state();
    if (!session || !held || !held->loaded) co_return PrivateError::libraryOffline;
    if (!held->record) co_return PrivateError::notSetUp;
    // An empty optional differs from any id, so no request and another request both end here.
    if (currentRequestId() != id) co_return PrivateError::notFound;
    try {
        QCoro::Task<std::optional<QString>> approving = session->run<std::optional<QString>>(
            SessionWork::operations, [self, held, id, password]() -> QCoro::Task<std::optional<QString>> {
                QCoro::Task<std::optional<QString>> attempting = self->unlockErrorCode(held, password);
                const std::optional<QString> refusal = co_await std::move(attempting);
                if (!self) co_return PrivateError::libraryOffline;
                if (refusal) co_return refusal;
                // The request may have expired, been cancelled or replaced while the password was checked.
                if (!held->request || held->request->id != id ||
                    self->options_.time->now() >= held->request->created.addSeconds(kRequestSeconds))
                    co_return PrivateError::notFound;
                held->request.reset();
                held->requestState = PrivateRequestState::none;
                // Set after the request is cleared, which keeps the rule that an unlocked desktop
                // has no open request.
                held->unlocked = true;
                // Approval counts as activity. If the last input was 10 minutes ago, the next tick
                // would otherwise find the 300 seconds long past and lock the desktop at once.
                self->lastActivity_ = self->options_.time->now();
                AppLog::info(kPrivateSpaceComponent, QStringLiteral("opened from phone"));
                self->notifyListeners();
                co_return std::nullopt;
            });
        co_return co_await std::move(approving);
    } catch (const LibraryClosed&) {
        co_return PrivateError::libraryOffline;
    }
}

// Needs the current id but no password, as refusing opens nothing. A late denial of a replaced or
// expired request is ignored and leaves the newer one waiting.
void PrivateSpaceService::deny(const QString& id) {
    const std::shared_ptr<LibraryState> held = state();
    if (!held || currentRequestId() != id) return;
    held->request.reset();
    held->requestState = PrivateRequestState::denied;
    AppLog::info(kPrivateSpaceComponent, QStringLiteral("request denied"));
    notifyListeners();
}

// Checks a token and renews it in the same step, so even a plain query extends its life. Used at
// 12:00:00 and again at 12:04:59, it lasts until 12:09:59; at exactly 300 idle seconds it is
// refused.
bool PrivateSpaceService::tokenValid(const QString& deviceId, const std::optional<QString>& token) {
    const std::shared_ptr<LibraryState> held = state();
    if (!held || !token || token->isEmpty()) return false;
    const auto entry = held->tokens.find(tokenHash(*token));
    // A token shown by another device is refused but kept, so the device it was issued to can go
    // on using it.
    if (entry == held->tokens.end() || entry->deviceId != deviceId) return false;
    const DateTime now = options_.time->now();
    if (now < entry->lastUsed.addSeconds(kTokenIdleSeconds)) {
        entry->lastUsed = now;
        return true;
    }
    // Expired entries are dropped when someone presents them; no timer clears the others.
    held->tokens.erase(entry);
    return false;
}

// Removes by hash, as that is the key. An unknown or missing token changes nothing.
void PrivateSpaceService::revokeToken(const std::optional<QString>& token) {
    const std::shared_ptr<LibraryState> held = state();
    if (held && token) held->tokens.remove(tokenHash(*token));
}

// A device may hold several tokens, one from each unlock, so all entries are searched rather than
// one key removed.
void PrivateSpaceService::forgetDevice(const QString& deviceId) {
    const std::shared_ptr<LibraryState> held = state();
    if (!held) return;
    held->tokens.removeIf([&deviceId](const auto& entry) { return entry.value().deviceId == deviceId; });
}

// One input feeds both idle clocks, so neither lock falls while the other still sees the user as
// active.
void markUserActivity(AppLockService& appLock, PrivateSpaceService& privateSpace) {
    appLock.noteActivity();
    privateSpace.noteActivity();
}

// ---- PrivateApi ----

PrivateApi::PrivateApi(Lookup lookup) : lookup_(std::move(lookup)) {}

PrivateStatus PrivateApi::status() const { return PrivateStatus::of(lookup_()); }

QCoro::Task<PrivateAnswer> PrivateApi::setUp(QString deviceId, QString password, QString hint) {
    // Passes the service's task straight on. Without a service the answer is the same
    // libraryOffline as without a loaded library, so a phone need not tell the two apart.
    if (PrivateSpaceService* service = lookup_()) return service->setUp(deviceId, password, hint);
    return settled(PrivateAnswer{PrivateError::libraryOffline, {}});
}

QCoro::Task<PrivateAnswer> PrivateApi::unlock(QString deviceId, QString password) {
    if (PrivateSpaceService* service = lookup_()) return service->unlock(deviceId, password);
    return settled(PrivateAnswer{PrivateError::libraryOffline, {}});
}

QCoro::Task<std::optional<QString>> PrivateApi::changePassword(QString current, QString next, QString hint) {
    if (PrivateSpaceService* service = lookup_()) return service->changePassword(current, next, hint);
    // The explicit optional gives settled its type; the bare error code would not deduce to the
    // task this function returns.
    return settled(std::optional<QString>(PrivateError::libraryOffline));
}

QCoro::Task<std::optional<QString>> PrivateApi::disable(QString password) {
    if (PrivateSpaceService* service = lookup_()) return service->disable(password);
    return settled(std::optional<QString>(PrivateError::libraryOffline));
}

QStringList PrivateApi::pendingRequestIds() const {
    const PrivateSpaceService* service = lookup_();
    return service ? service->pendingRequestIds() : QStringList{};
}

QCoro::Task<std::optional<QString>> PrivateApi::approve(QString id, QString password) {
    if (PrivateSpaceService* service = lookup_()) return service->approve(id, password);
    return settled(std::optional<QString>(PrivateError::libraryOffline));
}

void PrivateApi::deny(const QString& id) {
    if (PrivateSpaceService* service = lookup_()) service->deny(id);
}

bool PrivateApi::tokenValid(const QString& deviceId, const std::optional<QString>& token) {
    PrivateSpaceService* service = lookup_();
    // Without a service no token is valid, so access stays shut.
    return service && service->tokenValid(deviceId, token);
}

void PrivateApi::revokeToken(const std::optional<QString>& token) {
    if (PrivateSpaceService* service = lookup_()) service->revokeToken(token);
}

}  // namespace tl
