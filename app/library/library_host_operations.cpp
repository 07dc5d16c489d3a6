// The host's operations on the items of the open library: each runs as a job of the ready session and hands the
// work to its service in app/library_ops.

#include "app/core/app_log.h"
#include "app/database/store/library_store_uploads.h"
#include "app/library/incoming_placement.h"
#include "app/library/library_host.h"
#include "app/library_ops/folder_mover.h"
#include "app/library_ops/recently_deleted.h"
#include "app/library_ops/user_albums.h"
#include "engine/threads/thread_affinity.h"

#include <exception>
#include <functional>
#include <utility>

namespace tl {
namespace {

// Runs user operations on the items and folders of the open library. The host methods check their
// thread and take the ready session; the work is started with session->run, and the lambda given
// to it builds its service on the session's store. LibraryClosed is caught here and becomes an
// empty answer, or nothing at all, while other errors go on to the caller. After a change the
// totals are reloaded or the listeners told, but only if the host still exists once the awaited
// work is done.
QCoro::Task<void> recoverPendingMoves(std::shared_ptr<LibrarySession> session) {
    FolderMover mover(session->store());
    co_await mover.recoverPendingMoves();
}

// The session is taken by value, so the coroutine itself keeps it alive until the sweep has ended.
QCoro::Task<void> sweepIncoming(std::shared_ptr<LibrarySession> session) {
    QCoro::Task<void> sweeping = sweepIncomingAtOpen(session->store());
    co_await std::move(sweeping);
}

// Changes the recently-deleted area of an open library (none: nothing happens), then reloads the totals.
QCoro::Task<void> changeRecentlyDeleted(QPointer<LibraryHost> host, std::shared_ptr<LibrarySession> session,
                                        QList<ItemId> items,
                                        QCoro::Task<void> (RecentlyDeleted::*change)(QList<ItemId>)) {
    if (!session) co_return;
    try {
        // The member pointer picks the change, so trashing, restoring and deleting for good share
        // one path for closing and for reloading. Session, items and pointer are copied into the
        // lambda, which may run after the caller's arguments are gone.
        QCoro::Task<void> changing =
            session->run<void>(SessionWork::operations, [session, items, change]() -> QCoro::Task<void> {
                RecentlyDeleted area(session->store());
                co_await (area.*change)(items);
            });
        co_await std::move(changing);
    } catch (const LibraryClosed&) {
        // Leaves without touching the totals, because the library they describe is closed. Any
        // other error passes through and skips the reload too.
        co_return;
    }
    // The host may have been destroyed during the await above, so the weak pointer is tested
    // before it is used.
    if (host) co_await host->refreshStats();
}

}  // namespace

// Fills only the hooks that are still empty, so a step set beforehand is kept.
void LibraryHost::fillOperationSteps() {
    // This step needs the host, and its lambda holds a plain this: it must not be called after the
    // host is gone. The two steps below are free functions and have no such tie.
    if (!hooks_.expireTrash)
        hooks_.expireTrash = [this](std::shared_ptr<LibrarySession> session) {
            return expireTrash(std::move(session));
        };
    if (!hooks_.recoverPendingMoves) hooks_.recoverPendingMoves = &recoverPendingMoves;
    if (!hooks_.sweepIncoming) hooks_.sweepIncoming = &sweepIncoming;
}

// Works on the session it is given and does not ask readySession(). The session's stop token goes
// along to the expiry, and errors other than a closed library reach the caller.
QCoro::Task<void> LibraryHost::expireTrash(std::shared_ptr<LibrarySession> session) {
    TL_ASSERT_THREAD(this);
    try {
        QCoro::Task<void> expiring = session->run<void>(SessionWork::operations, [session]() -> QCoro::Task<void> {
            RecentlyDeleted area(session->store());
            QCoro::Task<void> expiry = area.expire(session->token());
            co_await std::move(expiry);
        });
        co_await std::move(expiring);
    } catch (const LibraryClosed&) {
        // Nothing to report for a library that was closed.
    }
}

// Not a coroutine itself: it checks the thread, takes the session and returns the helper's task. A
// null session is allowed, since changeRecentlyDeleted then does nothing.
QCoro::Task<void> LibraryHost::trashItems(QList<ItemId> items) {
    TL_ASSERT_THREAD(this);
    return changeRecentlyDeleted(this, readySession(), std::move(items), &RecentlyDeleted::trashItems);
}

QCoro::Task<void> LibraryHost::restoreItems(QList<ItemId> items) {
    TL_ASSERT_THREAD(this);
    return changeRecentlyDeleted(this, readySession(), std::move(items), &RecentlyDeleted::restoreItems);
}

QCoro::Task<void> LibraryHost::deleteForever(QList<ItemId> items) {
    TL_ASSERT_THREAD(this);
    return changeRecentlyDeleted(this, readySession(), std::move(items), &RecentlyDeleted::deleteForGood);
}

// Answers nullopt when no library is ready or when it closes before the move is done. Every other
// failure is rethrown, but only after the totals were reloaded.
QCoro::Task<std::optional<MoveReport>> LibraryHost::moveToFolder(QList<ItemId> items, QString target) {
    TL_ASSERT_THREAD(this);
    const std::shared_ptr<LibrarySession> session = readySession();
    if (!session) co_return std::nullopt;
    const QPointer<LibraryHost> self(this);
    std::optional<MoveReport> report;
    std::exception_ptr error;
    try {
        QCoro::Task<MoveReport> moving =
            session->run<MoveReport>(SessionWork::operations, [session, items, target]() -> QCoro::Task<MoveReport> {
                // The library may be closed while the move waits for its turn.
                const OperationHold hold = co_await session->enterGate(GateWait::operationsAndImport);
                // Must come after the gate, since the session may have been closed during that
                // wait. The hold is a local of this coroutine, so it lasts until moveItems has
                // finished.
                session->checkOpen();
                FolderMover mover(session->store());
                co_return co_await mover.moveItems(items, target);
            });
        report = co_await std::move(moving);
    } catch (const LibraryClosed&) {
        co_return std::nullopt;
    } catch (...) {
        // Kept for later because a catch block cannot contain co_await, and the totals are to be
        // reloaded before the error goes on.
        error = std::current_exception();
    }
    if (self) co_await refreshStats();
    if (error) std::rethrow_exception(error);
    co_return report;
}

// An empty answer has more than one source: no ready library, one closed meanwhile, or the mover's
// own empty result. The operation gate is not entered here and the totals are not reloaded.
QCoro::Task<std::optional<QString>> LibraryHost::createFolder(QString parent, QString name) {
    TL_ASSERT_THREAD(this);
    const std::shared_ptr<LibrarySession> session = readySession();
    if (!session) co_return std::nullopt;
    try {
        QCoro::Task<std::optional<QString>> creating = session->run<std::optional<QString>>(
            SessionWork::operations, [session, parent, name]() -> QCoro::Task<std::optional<QString>> {
                FolderMover mover(session->store());
                co_return co_await mover.createFolder(parent, name);
            });
        co_return co_await std::move(creating);
    } catch (const LibraryClosed&) {
        co_return std::nullopt;
    }
}

// An empty list also stands for a library that is not ready or was closed, so callers cannot tell
// that from a library without folders.
QCoro::Task<QStringList> LibraryHost::listFolders() {
    TL_ASSERT_THREAD(this);
    const std::shared_ptr<LibrarySession> session = readySession();
    if (!session) co_return QStringList();
    try {
        QCoro::Task<QStringList> listing =
            session->run<QStringList>(SessionWork::operations, [session]() -> QCoro::Task<QStringList> {
                FolderMover mover(session->store());
                co_return co_await mover.listFolders();
            });
        co_return co_await std::move(listing);
    } catch (const LibraryClosed&) {
        co_return QStringList();
    }
}

QCoro::Task<QList<AlbumMutationResult>> LibraryHost::applyAlbumMutations(QList<MutationOp> mutations) {
    TL_ASSERT_THREAD(this);
    const std::shared_ptr<LibrarySession> session = readySession();
    const QPointer<LibraryHost> self(this);
    std::optional<QList<AlbumMutationResult>> results;
    if (session) {
        try {
            // The lambda takes a copy of the mutations, which leaves the parameter whole for the
            // fallback below. The tl:: prefix is needed because the plain name would find this
            // method instead of the free function.
            QCoro::Task<QList<AlbumMutationResult>> applying = session->run<QList<AlbumMutationResult>>(
                SessionWork::operations,
                [session, mutations] { return tl::applyAlbumMutations(session->store(), mutations); });
            results = co_await std::move(applying);
        } catch (const LibraryClosed&) {
            // Answered as without a library.
        }
    }
    // Reached without a session and after LibraryClosed alike. The null store makes the free
    // function produce the answers for this case, so the caller still gets its result list from
    // the same place.
    if (!results) {
        QCoro::Task<QList<AlbumMutationResult>> refusing = tl::applyAlbumMutations(nullptr, std::move(mutations));
        co_return co_await std::move(refusing);
    }
    // The albums screens reload.
    if (self) notifyListeners();
    co_return *results;
}

QCoro::Task<int> LibraryHost::pushToPhones(QList<ItemId> items, QSet<QString> phones) {
    TL_ASSERT_THREAD(this);
    const std::shared_ptr<LibrarySession> session = readySession();
    if (!session) co_return 0;
    const QPointer<LibraryHost> self(this);
    // A set has no fixed order; sorting makes the order of the targets the same for the same
    // phones.
    QStringList targets(phones.cbegin(), phones.cend());
    targets.sort();
    int added = 0;
    try {
        QCoro::Task<int> queueing = session->run<int>(SessionWork::operations, [session, targets, items] {
            return session->store()->uploads().queuePushes(targets, items);
        });
        added = co_await std::move(queueing);
    } catch (const LibraryClosed&) {
        // Zero is returned for a missing or closed library as well as when no request was added.
        co_return 0;
    }
    AppLog::info(QStringLiteral("library"), QStringLiteral("pushed to phones"),
                 {{QStringLiteral("items"), items.size()}, {QStringLiteral("requests"), added}});
    // The waiting counts per phone follow.
    if (self) co_await refreshStats();
    co_return added;
}

}  // namespace tl
