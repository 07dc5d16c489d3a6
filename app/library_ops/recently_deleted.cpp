// The recently-deleted area: trash, restore, delete for good and the expiry.

#include "app/library_ops/recently_deleted.h"

#include "app/core/app_log.h"
#include "app/database/store/library_store_deletes.h"
#include "app/database/store/library_store_trash.h"

#include <exception>
#include <utility>

namespace tl {
namespace {

// Component name shared by the log entries of trashing, restoring, deleting and expiry.
const QString kRecentlyDeletedComponent = QStringLiteral("library");

}  // namespace

// The local copy of the store keeps it alive across the await, whatever happens to this object
// meanwhile. A failure leaves through the await, so the log line is written only after success. It
// counts the items asked for, including ones that were already in the area.
QCoro::Task<void> RecentlyDeleted::trashItems(QList<ItemId> items) {
    const std::shared_ptr<LibraryStore> store = store_;
    co_await store->trash().trashItems(items, store->now());
    AppLog::info(kRecentlyDeletedComponent, QStringLiteral("trashed"), {{QStringLiteral("items"), int(items.size())}});
}

QCoro::Task<void> RecentlyDeleted::restoreItems(QList<ItemId> items) {
    const std::shared_ptr<LibraryStore> store = store_;
    co_await store->trash().restoreItems(items);
    AppLog::info(kRecentlyDeletedComponent, QStringLiteral("restored"), {{QStringLiteral("items"), int(items.size())}});
}

QCoro::Task<void> RecentlyDeleted::deleteForGood(QList<ItemId> items) {
    // An empty list ends here, before the journal is touched.
    if (items.isEmpty()) co_return;
    const std::shared_ptr<LibraryStore> store = store_;
    // The rows go first and name the files to remove, then the journal is worked off. Files left
    // over when the second step fails are picked up by the next expire().
    const QStringList journalled = co_await store->trash().purgeTrashed(items);
    co_await store->deletes().processPendingDeletes();
    AppLog::info(kRecentlyDeletedComponent, QStringLiteral("deleted for good"),
                 {{QStringLiteral("items"), int(items.size())}, {QStringLiteral("files"), int(journalled.size())}});
}

QCoro::Task<void> RecentlyDeleted::expire(std::stop_token stop) {
    const std::shared_ptr<LibraryStore> store = store_;
    try {
        // Needed here because deleteForGood() returns at once when nothing has expired, which
        // would leave earlier journal entries waiting.
        co_await store->deletes().processPendingDeletes();
        // Thirty times 24 hours, whatever daylight saving does to the calendar meanwhile.
        const DateTime cutoff = store->now().addSeconds(-qint64(kTrashRetentionDays) * 24 * 3600);
        // The cutoff lies 30 * 24 * 3600 = 2,592,000 seconds back.
        const QList<ItemId> expired = co_await store->trash().trashedBefore(cutoff);
        if (!expired.isEmpty())
            AppLog::info(kRecentlyDeletedComponent, QStringLiteral("trash expired"),
                         {{QStringLiteral("items"), int(expired.size())}});
        co_await deleteForGood(expired);
    } catch (...) {
        if (!stop.stop_requested())
            AppLog::warning(kRecentlyDeletedComponent, QStringLiteral("expiry failed"), {},
                            errorText(std::current_exception()), stackTrace());
    }
}

}  // namespace tl
