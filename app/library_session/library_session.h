#pragma once

#include "app/core/date_time.h"
#include "app/core/time_source.h"
#include "engine/threads/thread_affinity.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace tl {

class LibrarySession;
class LibraryStore;

// What an operation waits for before it takes the gate: running operations only (the reconcile pass), or
// also a running import (moves, runExclusive).
enum class GateWait { operations, operationsAndImport };

// The kinds of work bound to a session. close() waits for them kind by kind, in this order.
enum class SessionWork {
    // The phones' requests to the upload area and the area's job chain.
    uploads,
    // The private space's queue of moves.
    privateMoves,
    // The motion-photo split pass.
    splitPass,
    // Everything else: opening steps, imports, reconcile passes, moves, trash, reads for the screens.
    operations,
};

// A job of a closed session: it did not start, or it ended after the close began and its answer (or failure)
// was dropped.
class LibraryClosed : public std::runtime_error {
public:
    LibraryClosed() : std::runtime_error("The library was closed") {}
};

// A library operation run under the gate.
using ExclusiveAction = std::function<QCoro::Task<void>()>;

// The gate held by one library operation; letting it go leaves the gate. Empty when the session closed before
// the gate was taken.
class OperationHold {
public:
    OperationHold() = default;
    ~OperationHold();
    OperationHold(OperationHold&& other) noexcept;
    OperationHold& operator=(OperationHold&& other) noexcept;
    OperationHold(const OperationHold&) = delete;
    OperationHold& operator=(const OperationHold&) = delete;

    explicit operator bool() const { return !session_.expired(); }
    // Leaves the gate now; later calls change nothing.
    void release();

private:
    friend class LibrarySession;
    explicit OperationHold(std::weak_ptr<LibrarySession> session) : session_(std::move(session)) {}

    std::weak_ptr<LibrarySession> session_;
};

struct LibrarySessionOptions {
    std::shared_ptr<TimeSource> time = systemTime();
    // A change is reconciled this long after the last one of its burst...
    std::chrono::milliseconds reconcileDelay{1000};
    // ...but never later than this after the first one.
    std::chrono::milliseconds reconcileLatest{5000};
};

// One open library: its store, the token that every job bound to it checks, the gate that lets one library
// operation run at a time, the scheduling of its reconcile passes and the state that services keep for it (the
// upload area, the private space's record and tokens). The library host opens one per library and closes it
// before it lets the library go; nothing else keeps the store beyond a job.
//
// Closing runs in a fixed order: the token is cancelled, the reconcile timer and the scopes waiting for it go,
// whoever waits for the gate, for the gate to be free or for an import to end is let go without running; then
// the jobs are awaited kind by kind (SessionWork: uploads, private moves, split pass, operations), the services'
// state is dropped (last made first) and the database closed. A job that ends after the close began has its
// answer dropped by run(), which throws LibraryClosed instead: that is the one place where late answers go.
//
// Everything is called on the application's event loop (checked at each entry); the token may be read from any
// thread.
class LibrarySession : public std::enable_shared_from_this<LibrarySession> {
public:
    static std::shared_ptr<LibrarySession> create(std::shared_ptr<LibraryStore> store,
                                                  LibrarySessionOptions options = {});
    ~LibrarySession();
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    // The store; null once the session has closed.
    const std::shared_ptr<LibraryStore>& store() const { return store_; }
    // The library folder.
    const QString& root() const { return root_; }
    const std::shared_ptr<TimeSource>& time() const { return options_.time; }

    // ---- Cancellation ----

    // Stops once the close began.
    std::stop_token token() const { return stop_.get_token(); }
    bool isOpen() const { return !stop_.stop_requested(); }
    // Throws LibraryClosed once the close began.
    void checkOpen() const;

    // ---- Jobs ----

    // A job bound to the session, counted until it is let go; close() waits for it.
    class Job {
    public:
        Job() = default;
        ~Job();
        Job(Job&& other) noexcept;
        Job& operator=(Job&& other) noexcept;
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;

    private:
        friend class LibrarySession;
        Job(std::shared_ptr<LibrarySession> session, SessionWork kind) : session_(std::move(session)), kind_(kind) {}

        std::shared_ptr<LibrarySession> session_;
        SessionWork kind_ = SessionWork::operations;
    };
    // Throws LibraryClosed once the close began.
    Job beginJob(SessionWork kind);
    // Runs `work` as a job of the kind and gives its answer. Throws LibraryClosed, without starting the work,
    // once the close began, and in place of the answer or failure of work that ended after it began.
    template <typename T>
    QCoro::Task<T> run(SessionWork kind, std::function<QCoro::Task<T>()> work);
    // The jobs of the kind that run now.
    int runningJobs(SessionWork kind) const { return jobs_[index(kind)].count; }

    // ---- The operation gate ----

    // Waits in first-in-first-out order until no operation holds the gate (and, for operationsAndImport, no import
    // runs), then takes it: at once, without a turn of the event loop, when nobody holds it. Empty when the
    // session closes first.
    QCoro::Task<OperationHold> enterGate(GateWait wait);
    // Waits for the gate (running operations and a running import), then runs the action while the session is
    // open; false when the session closed first.
    QCoro::Task<bool> runExclusive(ExclusiveAction action);
    // 1 while an operation holds the gate, else 0.
    int runningOperations() const { return holders_; }
    // Waits until no operation holds the gate, without taking it (the passes that yield to every operation);
    // false when the session closes first.
    QCoro::Task<bool> untilIdle();

    // Marks an import as running while it lives: operationsAndImport waiters wait for it to end.
    class ImportMark {
    public:
        ImportMark() = default;
        ~ImportMark();
        ImportMark(ImportMark&& other) noexcept : session_(std::move(other.session_)) {}
        ImportMark& operator=(ImportMark&& other) noexcept;
        ImportMark(const ImportMark&) = delete;
        ImportMark& operator=(const ImportMark&) = delete;

    private:
        friend class LibrarySession;
        explicit ImportMark(std::weak_ptr<LibrarySession> session) : session_(std::move(session)) {}

        std::weak_ptr<LibrarySession> session_;
    };
    ImportMark markImport();
    bool importRunning() const { return imports_ > 0; }
    // Waits until no import runs; false when the session closes first.
    QCoro::Task<bool> untilNoImport();

    // ---- Reconcile scheduling ----

    // Called with the sorted scopes when a scheduled pass is due and no operation holds the gate; false keeps
    // the scopes waiting (the library is not ready yet).
    using ReconcileRunner = std::function<bool(QStringList scopes)>;
    void setReconcileRunner(ReconcileRunner runner) { reconcileRunner_ = std::move(runner); }
    // Adds library-relative scopes ("" for the whole library) to the next reconcile pass, which starts `delay`
    // after this call but no later than reconcileLatest after the oldest pending scope. Nothing once closed.
    void scheduleReconcile(const QStringList& scopes, std::optional<std::chrono::milliseconds> delay = std::nullopt);
    const QSet<QString>& pendingScopes() const { return pendingScopes_; }
    std::optional<DateTime> reconcileDueAt() const { return reconcileDueAt_; }

    // ---- Services' state for this library ----

    // The service's state of type Part, made by `make` on first use; null once the session has closed.
    template <typename Part>
    std::shared_ptr<Part> part(const std::function<std::shared_ptr<Part>()>& make);
    // The state of type Part, or null when none was made.
    template <typename Part>
    std::shared_ptr<Part> findPart() const;

    // ---- Close ----

    // Closes the session in the order above; a second call waits for the first one's end. Passes on a failure
    // to close the database (to the first caller), after everything else is done.
    QCoro::Task<void> close();
    bool isClosed() const { return closed_; }

private:
    friend class OperationHold;

    struct Waiter {
        GateWait wait;
        std::shared_ptr<QPromise<bool>> promise;
    };
    struct JobCount {
        int count = 0;
        std::shared_ptr<QPromise<void>> drained;
    };

    LibrarySession(std::shared_ptr<LibraryStore> store, LibrarySessionOptions options);

    static constexpr std::size_t index(SessionWork kind) { return static_cast<std::size_t>(kind); }
    static void settle(const std::shared_ptr<QPromise<bool>>& promise, bool value);
    static QCoro::Task<bool> awaitPromise(std::shared_ptr<QPromise<bool>> promise);
    void endJob(SessionWork kind);
    bool mayEnter(GateWait wait) const;
    void leaveGate();
    void endImport();
    // Hands a free gate to the first waiter that may take it; with none, lets the idle waiters go.
    void dispatch();
    void releaseAll(std::vector<std::shared_ptr<QPromise<bool>>>& waiters, bool value);
    void armReconcileTimer(const DateTime& due);
    void onReconcileTimer();
    std::shared_ptr<void> findPartOfType(std::type_index type) const;
    std::shared_ptr<void> addPart(std::type_index type, std::shared_ptr<void> part);

    std::shared_ptr<LibraryStore> store_;
    QString root_;
    LibrarySessionOptions options_;
    std::stop_source stop_;

    std::array<JobCount, 4> jobs_;

    int holders_ = 0;
    int imports_ = 0;
    std::deque<Waiter> gateWaiters_;
    std::vector<std::shared_ptr<QPromise<bool>>> idleWaiters_;
    std::vector<std::shared_ptr<QPromise<bool>>> importWaiters_;

    ReconcileRunner reconcileRunner_;
    QSet<QString> pendingScopes_;
    std::optional<DateTime> firstPendingAt_;
    std::optional<DateTime> reconcileDueAt_;
    std::shared_ptr<void> reconcileTimer_;

    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> parts_;

    bool closed_ = false;
    std::optional<QFuture<void>> closing_;
    ThreadAffinity affinity_{"LibrarySession"};
};

template <typename T>
QCoro::Task<T> LibrarySession::run(SessionWork kind, std::function<QCoro::Task<T>()> work) {
    const Job job = beginJob(kind);
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        try {
            QCoro::Task<void> working = work();
            co_await std::move(working);
        } catch (...) {
            failure = std::current_exception();
        }
        checkOpen();
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<T> answer;
        try {
            QCoro::Task<T> working = work();
            answer.emplace(co_await std::move(working));
        } catch (...) {
            failure = std::current_exception();
        }
        checkOpen();
        if (failure) std::rethrow_exception(failure);
        co_return std::move(*answer);
    }
}

template <typename Part>
std::shared_ptr<Part> LibrarySession::part(const std::function<std::shared_ptr<Part>()>& make) {
    if (std::shared_ptr<void> found = findPartOfType(typeid(Part))) return std::static_pointer_cast<Part>(found);
    if (closed_ || !isOpen()) return nullptr;
    return std::static_pointer_cast<Part>(addPart(typeid(Part), make()));
}

template <typename Part>
std::shared_ptr<Part> LibrarySession::findPart() const {
    return std::static_pointer_cast<Part>(findPartOfType(typeid(Part)));
}

}  // namespace tl
