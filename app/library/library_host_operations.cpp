// The host's operations on the items of the open library: each takes the current store while the library is
// ready and hands the work to its service in app/library_ops.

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

QCoro::Task<void> recoverPendingMoves(std::shared_ptr<LibraryStore> store) {
    FolderMover mover(std::move(store));
    co_await mover.recoverPendingMoves();
}

// Changes the recently-deleted area of an open library (none: nothing happens), then reloads the totals.
QCoro::Task<void> changeRecentlyDeleted(QPointer<LibraryHost> host, std::shared_ptr<LibraryStore> store,
                                        QList<ItemId> items,
                                        QCoro::Task<void> (RecentlyDeleted::*change)(QList<ItemId>)) {
    if (!store) co_return;
    RecentlyDeleted area(std::move(store));
    co_await (area.*change)(std::move(items));
    if (host) co_await host->refreshStats();
}

}  // namespace

void LibraryHost::fillOperationSteps() {
    if (!hooks_.expireTrash)
        hooks_.expireTrash = [this](std::shared_ptr<LibraryStore> store) { return expireTrash(std::move(store)); };
    if (!hooks_.recoverPendingMoves) hooks_.recoverPendingMoves = &recoverPendingMoves;
    if (!hooks_.sweepIncoming) hooks_.sweepIncoming = &sweepIncomingAtOpen;
}

std::shared_ptr<LibraryStore> LibraryHost::readyStore() const {
    return status_ == LibraryStatus::ready ? store_ : nullptr;
}

QCoro::Task<void> LibraryHost::expireTrash(std::shared_ptr<LibraryStore> store) {
    TL_ASSERT_THREAD(this);
    // Awaited through named locals: a lambda or object made inside the awaited expression is destroyed twice by
    // this compiler.
    RecentlyDeleted area(store);
    std::function<bool()> stillOpen = [host = QPointer<LibraryHost>(this), store] {
        return host && !host->shouldStop(store.get());
    };
    co_await area.expire(std::move(stillOpen));
}

QCoro::Task<void> LibraryHost::trashItems(QList<ItemId> items) {
    TL_ASSERT_THREAD(this);
    return changeRecentlyDeleted(this, readyStore(), std::move(items), &RecentlyDeleted::trashItems);
}

QCoro::Task<void> LibraryHost::restoreItems(QList<ItemId> items) {
    TL_ASSERT_THREAD(this);
    return changeRecentlyDeleted(this, readyStore(), std::move(items), &RecentlyDeleted::restoreItems);
}

QCoro::Task<void> LibraryHost::deleteForever(QList<ItemId> items) {
    TL_ASSERT_THREAD(this);
    return changeRecentlyDeleted(this, readyStore(), std::move(items), &RecentlyDeleted::deleteForGood);
}

QCoro::Task<std::optional<MoveReport>> LibraryHost::moveToFolder(QList<ItemId> items, QString target) {
    TL_ASSERT_THREAD(this);
    const std::shared_ptr<LibraryStore> store = readyStore();
    if (!store) co_return std::nullopt;
    const QPointer<LibraryHost> self(this);
    OperationHold hold = co_await enterGate(GateWait::operationsAndImport);
    // The library may have been closed or changed while the move waited for its turn.
    if (!self || shouldStop(store.get())) co_return std::nullopt;
    std::optional<MoveReport> report;
    std::exception_ptr error;
    try {
        FolderMover mover(store);
        report = co_await mover.moveItems(std::move(items), std::move(target));
    } catch (...) {
        error = std::current_exception();
    }
    hold.release();
    if (self && !shouldStop(store.get())) co_await refreshStats();
    if (error) std::rethrow_exception(error);
    co_return report;
}

QCoro::Task<std::optional<QString>> LibraryHost::createFolder(QString parent, QString name) {
    TL_ASSERT_THREAD(this);
    const std::shared_ptr<LibraryStore> store = readyStore();
    if (!store) co_return std::nullopt;
    FolderMover mover(store);
    co_return co_await mover.createFolder(std::move(parent), std::move(name));
}

QCoro::Task<QStringList> LibraryHost::listFolders() {
    TL_ASSERT_THREAD(this);
    const std::shared_ptr<LibraryStore> store = readyStore();
    if (!store) co_return QStringList();
    FolderMover mover(store);
    co_return co_await mover.listFolders();
}

QCoro::Task<QList<AlbumMutationResult>> LibraryHost::applyAlbumMutations(QList<MutationOp> mutations) {
    TL_ASSERT_THREAD(this);
    const std::shared_ptr<LibraryStore> store = readyStore();
    const QPointer<LibraryHost> self(this);
    QList<AlbumMutationResult> results = co_await tl::applyAlbumMutations(store, std::move(mutations));
    // The albums screens reload.
    if (store && self) notifyListeners();
    co_return results;
}

QCoro::Task<int> LibraryHost::pushToPhones(QList<ItemId> items, QSet<QString> phones) {
    TL_ASSERT_THREAD(this);
    const std::shared_ptr<LibraryStore> store = readyStore();
    if (!store) co_return 0;
    const QPointer<LibraryHost> self(this);
    QStringList targets(phones.cbegin(), phones.cend());
    targets.sort();
    QCoro::Task<int> queueing = store->uploads().queuePushes(std::move(targets), items);
    const int added = co_await std::move(queueing);
    AppLog::info(QStringLiteral("library"), QStringLiteral("pushed to phones"),
                 {{QStringLiteral("items"), items.size()}, {QStringLiteral("requests"), added}});
    // The waiting counts per phone follow.
    if (self) co_await refreshStats();
    co_return added;
}

}  // namespace tl
