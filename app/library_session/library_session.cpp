/*
 * Keeps one library's work in order with counters and promises on a single thread. Work enters as
 * a counted job, and an operation that needs the library to itself also takes the gate, whose
 * count is passed straight from the one leaving to the next waiter that may run. Change notices
 * gather as scopes until a timer finds the gate free and hands them to the runner. The stop token
 * ties these together: once close() sets it, new jobs and gate entries are refused, waiters are
 * sent away, and the remaining jobs are counted down before the store goes.
 */
#include "app/library_session/library_session.h"

#include "app/database/library_database.h"
#include "app/database/open_databases.h"
#include "app/database/store/library_store.h"

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <exception>

namespace tl {

// ---- OperationHold ----

OperationHold::~OperationHold() { release(); }

// The source is left empty, so the gate is left once, by the new owner.
OperationHold::OperationHold(OperationHold&& other) noexcept : session_(std::exchange(other.session_, {})) {}

// The gate held so far is left before the other is taken over. Without the self-check, assigning a
// hold to itself would give up its gate.
OperationHold& OperationHold::operator=(OperationHold&& other) noexcept {
    if (this != &other) {
        release();
        session_ = std::exchange(other.session_, {});
    }
    return *this;
}

// The pointer is emptied before the gate is left, which makes a second call do nothing. Being
// weak, it also lets a hold outlive its session.
void OperationHold::release() {
    if (const std::shared_ptr<LibrarySession> session = std::exchange(session_, {}).lock()) session->leaveGate();
}

// ---- Job and ImportMark ----

LibrarySession::Job::~Job() {
    if (session_) session_->endJob(kind_);
}

// The moved-from pointer is null, so the job is counted down once; the kind left behind is not
// read without a session.
LibrarySession::Job::Job(Job&& other) noexcept : session_(std::move(other.session_)), kind_(other.kind_) {}

LibrarySession::Job& LibrarySession::Job::operator=(Job&& other) noexcept {
    if (this != &other) {
        // The old job ends while its session is still held, since the assignment below may drop
        // the last reference to it.
        if (session_) session_->endJob(kind_);
        session_ = std::move(other.session_);
        kind_ = other.kind_;
    }
    return *this;
}

LibrarySession::ImportMark::~ImportMark() {
    if (const std::shared_ptr<LibrarySession> session = session_.lock()) session->endImport();
}

LibrarySession::ImportMark& LibrarySession::ImportMark::operator=(ImportMark&& other) noexcept {
    if (this != &other) {
        if (const std::shared_ptr<LibrarySession> session = session_.lock()) session->endImport();
        session_ = std::move(other.session_);
    }
    return *this;
}

// ---- LibrarySession ----

std::shared_ptr<LibrarySession> LibrarySession::create(std::shared_ptr<LibraryStore> store,
                                                       LibrarySessionOptions options) {
    return std::shared_ptr<LibrarySession>(new LibrarySession(std::move(store), std::move(options)));
}

// The root is read through the member, as the parameter has already been moved from; this relies
// on `store_` being declared before `root_`, and on a non-null store. The copy keeps root() usable
// after close() has dropped the store.
LibrarySession::LibrarySession(std::shared_ptr<LibraryStore> store, LibrarySessionOptions options)
    : store_(std::move(store)), root_(store_->root()), options_(std::move(options)) {
    if (!options_.time) options_.time = systemTime();
}

LibrarySession::~LibrarySession() {
    // Nothing of it runs any more (every job and waiter holds it); a session let go without a close still tells
    // whoever checks a copy of its token.
    stop_.request_stop();
}

void LibrarySession::checkOpen() const {
    if (!isOpen()) throw LibraryClosed();
}

LibrarySession::Job LibrarySession::beginJob(SessionWork kind) {
    TL_ASSERT_THREAD(affinity_);
    checkOpen();
    ++jobs_[index(kind)].count;
    return Job(shared_from_this(), kind);
}

// `drained` exists only while close() waits for this kind. With two uploads running, the first to
// end leaves a count of 1 and the second reaches 0 and wakes close().
void LibrarySession::endJob(SessionWork kind) {
    JobCount& jobs = jobs_[index(kind)];
    if (--jobs.count == 0 && jobs.drained) std::exchange(jobs.drained, nullptr)->finish();
}

void LibrarySession::settle(const std::shared_ptr<QPromise<bool>>& promise, bool value) {
    promise->addResult(value);
    promise->finish();
}

QCoro::Task<bool> LibrarySession::awaitPromise(std::shared_ptr<QPromise<bool>> promise) {
    const QFuture<bool> future = promise->future();
    co_return co_await future;
}

// ---- The operation gate ----

bool LibrarySession::mayEnter(GateWait wait) const {
    // An import holds back only `operationsAndImport`, so a reconcile pass may take a free gate
    // while one runs.
    return holders_ == 0 && (wait == GateWait::operations || imports_ == 0);
}

QCoro::Task<OperationHold> LibrarySession::enterGate(GateWait wait) {
    TL_ASSERT_THREAD(affinity_);
    if (!isOpen()) co_return OperationHold();
    const std::shared_ptr<LibrarySession> self = shared_from_this();
    // Whoever may enter now takes the gate in this turn: the waiters still queued all wait for an import.
    if (mayEnter(wait)) {
        ++holders_;
        co_return OperationHold(self);
    }
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    gateWaiters_.push_back({wait, promise});
    const bool granted = co_await awaitPromise(promise);
    if (!granted) co_return OperationHold();
    // dispatch() has already counted this waiter in `holders_`, so the hold adopts that count
    // instead of adding one. It must exist before the check below, because its destructor is what
    // gives the gate back.
    OperationHold hold(self);
    // Handed over as the session began to close: leaving lets the next waiter go too.
    if (!isOpen()) co_return OperationHold();
    co_return hold;
}

// If dispatch() hands the gate on, `holders_` is 1 again and rescheduling is left to the operation
// that leaves last.
void LibrarySession::leaveGate() {
    --holders_;
    dispatch();
    // The reconcile of changes noticed while the gate was held follows now.
    if (holders_ == 0 && isOpen() && !pendingScopes_.isEmpty()) scheduleReconcile({});
}

void LibrarySession::dispatch() {
    if (holders_ > 0) return;
    for (auto waiter = gateWaiters_.begin(); waiter != gateWaiters_.end(); ++waiter) {
        // A waiter held back by an import is passed over, not waited for: with a move queued
        // before a reconcile pass during an import, the pass goes first and the move keeps its
        // place.
        if (!mayEnter(waiter->wait)) continue;
        // Counted before the waiter resumes, so a newcomer to enterGate() cannot take the gate in
        // between.
        ++holders_;
        const std::shared_ptr<QPromise<bool>> promise = waiter->promise;
        gateWaiters_.erase(waiter);
        settle(promise, true);
        return;
    }
    // Reached only when no queued waiter can run, so those waiting for idleness come after every
    // operation that could.
    releaseAll(idleWaiters_, true);
}

void LibrarySession::releaseAll(std::vector<std::shared_ptr<QPromise<bool>>>& waiters, bool value) {
    for (const std::shared_ptr<QPromise<bool>>& promise : std::exchange(waiters, {})) settle(promise, value);
}

// The hold lives until the action's task ends, also when it throws, and the failure reaches the
// caller. The gate is not a job: close() waits for the action only if the caller runs it inside
// one.
QCoro::Task<bool> LibrarySession::runExclusive(ExclusiveAction action) {
    TL_ASSERT_THREAD(affinity_);
    const OperationHold hold = co_await enterGate(GateWait::operationsAndImport);
    if (!hold || !isOpen()) co_return false;
    QCoro::Task<void> running = action();
    co_await std::move(running);
    co_return true;
}

QCoro::Task<bool> LibrarySession::untilIdle() {
    TL_ASSERT_THREAD(affinity_);
    if (!isOpen()) co_return false;
    if (holders_ == 0) co_return true;
    const std::shared_ptr<LibrarySession> self = shared_from_this();
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    idleWaiters_.push_back(promise);
    co_return co_await awaitPromise(promise);
}

// Marks are counted, so imports may overlap. Marking does not wait for an operation that already
// holds the gate.
LibrarySession::ImportMark LibrarySession::markImport() {
    TL_ASSERT_THREAD(affinity_);
    ++imports_;
    return ImportMark(weak_from_this());
}

void LibrarySession::endImport() {
    if (--imports_ > 0) return;
    releaseAll(importWaiters_, isOpen());
    dispatch();
}

QCoro::Task<bool> LibrarySession::untilNoImport() {
    TL_ASSERT_THREAD(affinity_);
    if (!isOpen()) co_return false;
    if (imports_ == 0) co_return true;
    const std::shared_ptr<LibrarySession> self = shared_from_this();
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    importWaiters_.push_back(promise);
    co_return co_await awaitPromise(promise);
}

// ---- Reconcile scheduling ----

void LibrarySession::scheduleReconcile(const QStringList& scopes, std::optional<std::chrono::milliseconds> delay) {
    TL_ASSERT_THREAD(affinity_);
    if (!isOpen()) return;
    // A scope reported twice is kept once. Calling with no scopes only sets a new time for those
    // already pending.
    for (const QString& scope : scopes) pendingScopes_.insert(scope);
    if (pendingScopes_.isEmpty()) return;
    const DateTime now = options_.time->now();
    if (!firstPendingAt_) firstPendingAt_ = now;
    const auto micros = [](std::chrono::milliseconds period) { return qint64(period.count()) * 1000; };
    // With the default periods, a first change at 0 s and another at 4.5 s give min(5.5 s, 5 s) =
    // 5 s, so a steady stream of changes cannot postpone the pass for ever.
    const DateTime due = std::min(now.addMicros(micros(delay.value_or(options_.reconcileDelay))),
                                  firstPendingAt_->addMicros(micros(options_.reconcileLatest)));
    reconcileDueAt_ = due;
    armReconcileTimer(due);
}

void LibrarySession::armReconcileTimer(const DateTime& due) {
    // Rounded up, so the timer never fires before the time it is due.
    const qint64 waitMillis = std::max<qint64>(0, (due.micros - options_.time->now().micros + 999) / 1000);
    // The weak capture keeps a waiting timer from prolonging the session's life.
    reconcileTimer_ = options_.time->startTimer(std::chrono::milliseconds(waitMillis), [weak = weak_from_this()] {
        if (const std::shared_ptr<LibrarySession> self = weak.lock()) self->onReconcileTimer();
    });
}

void LibrarySession::onReconcileTimer() {
    reconcileTimer_.reset();
    if (!isOpen()) return;
    // A timer that fired before the clock reached the due time waits for the rest.
    if (reconcileDueAt_ && options_.time->now() < *reconcileDueAt_) {
        armReconcileTimer(*reconcileDueAt_);
        return;
    }
    // The operation that holds the gate re-arms the pending scopes when it leaves.
    if (holders_ > 0 || !reconcileRunner_ || pendingScopes_.isEmpty()) return;
    QStringList scopes(pendingScopes_.begin(), pendingScopes_.end());
    scopes.sort();
    // On a refusal the scopes and the time of the first one stay, but no timer is armed; the next
    // scheduleReconcile() or the next operation to leave the gate tries again.
    if (!reconcileRunner_(scopes)) return;
    pendingScopes_.clear();
    firstPendingAt_.reset();
    reconcileDueAt_.reset();
}

// ---- Services' state ----

std::shared_ptr<void> LibrarySession::findPartOfType(std::type_index type) const {
    const auto found =
        std::find_if(parts_.cbegin(), parts_.cend(), [&](const auto& part) { return part.first == type; });
    return found == parts_.cend() ? nullptr : found->second;
}

std::shared_ptr<void> LibrarySession::addPart(std::type_index type, std::shared_ptr<void> part) {
    TL_ASSERT_THREAD(affinity_);
    // No check for duplicates, as part() looks the type up first. The order of this list decides
    // the order in which close() drops the parts.
    parts_.emplace_back(type, part);
    return part;
}

// ---- Close ----

QCoro::Task<void> LibrarySession::close() {
    TL_ASSERT_THREAD(affinity_);
    if (closing_) {
        const QFuture<void> closing = *closing_;
        co_await closing;
        co_return;
    }
    const std::shared_ptr<LibrarySession> self = shared_from_this();
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    // Set before the first suspension, so a second call made meanwhile finds it and waits.
    closing_ = done->future();
    // Finishes the promise on every way out, so later callers are released even when closing the
    // database throws.
    struct Done {
        std::shared_ptr<QPromise<void>> promise;
        ~Done() { promise->finish(); }
    } const end{done};

    // 1. Every job sees the token; nothing new starts.
    stop_.request_stop();
    // 2. No reconcile pass is scheduled any more.
    reconcileTimer_.reset();
    pendingScopes_.clear();
    firstPendingAt_.reset();
    reconcileDueAt_.reset();
    reconcileRunner_ = {};
    // 3. Whoever waits for the gate, for it to be free or for an import to end goes without running.
    for (const Waiter& waiter : std::exchange(gateWaiters_, {})) settle(waiter.promise, false);
    releaseAll(idleWaiters_, false);
    releaseAll(importWaiters_, false);
    // 4. The jobs end, kind by kind.
    for (const SessionWork kind :
         {SessionWork::uploads, SessionWork::privateMoves, SessionWork::splitPass, SessionWork::operations}) {
        JobCount& jobs = jobs_[index(kind)];
        // Without a running job nobody would finish `drained`. A count at zero stays there,
        // because beginJob() throws once the token has stopped.
        if (jobs.count == 0) continue;
        jobs.drained = std::make_shared<QPromise<void>>();
        jobs.drained->start();
        const QFuture<void> drained = jobs.drained->future();
        co_await drained;
    }
    // 5. The services' state goes, the last made first.
    while (!parts_.empty()) parts_.pop_back();
    // 6. The database closes.
    closed_ = true;
    // Emptied before the await, so store() already gives null while the database is closing.
    const std::shared_ptr<LibraryStore> store = std::exchange(store_, nullptr);
    if (store) co_await closeDatabase(store->database());
}

}  // namespace tl
