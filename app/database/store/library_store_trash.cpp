// The recently-deleted list: trashing, restoring and deleting items for good.

#include "app/database/store/library_store_trash.h"

#include "app/core/app_log.h"
#include "app/database/library_tables.h"
#include "app/database/store/library_store_deletes.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/store_sql.h"

namespace tl {

// Moves items into and out of the trashed_items table and purges them for good; an item counts as
// trashed while it has a row there. Trashing, restoring and purging each handle their whole list
// in one transaction and pass over items that are not in the expected state instead of failing.
// Trashing and restoring bump the version of the items they really change. Purging removes the
// item's rows and gives back what StoreDeletes queued for file deletion. The coroutine overloads
// run the static methods as jobs.
void StoreTrash::trashItems(DatabaseConnection& connection, const QList<ItemId>& items, const DateTime& trashedAt) {
    const int skipped = connection.transaction([&] {
        int already = 0;
        for (const ItemId& item : items) {
            // An item already trashed, or listed twice in this call, keeps its first trashedAt, so
            // the cutoff in trashedBefore still counts from the first time. Its version is not
            // bumped either.
            if (connection.selectOne<TrashedItemsTable>(QStringLiteral("WHERE ") + kOfItem,
                                                        {item.deviceId, item.assetId})) {
                ++already;
                continue;
            }
            connection.insert(TrashedItemsCompanion::insert(
                {.deviceId = item.deviceId, .assetId = item.assetId, .trashedAt = trashedAt}));
            StoreResources::bumpItemVersion(connection, item.deviceId, item.assetId);
        }
        return already;
    });
    if (skipped > 0)
        AppLog::info(QStringLiteral("library"), QStringLiteral("already in recently deleted"),
                     {{QStringLiteral("items"), skipped}});
}

QCoro::Task<void> StoreTrash::trashItems(QList<ItemId> items, DateTime trashedAt) {
    return context_->run(JobKind::transaction, &StoreTrash::trashItems, items, trashedAt);
}

void StoreTrash::restoreItems(DatabaseConnection& connection, const QList<ItemId>& items) {
    const int restored = connection.transaction([&] {
        int count = 0;
        for (const ItemId& item : items) {
            // The number of rows deleted doubles as the test for being trashed, so an untrashed
            // item or a second mention of the same one gets no version bump.
            if (connection.deleteWhere<TrashedItemsTable>(kOfItem, {item.deviceId, item.assetId}) == 0) continue;
            StoreResources::bumpItemVersion(connection, item.deviceId, item.assetId);
            ++count;
        }
        return count;
    });
    // With three items of which one was not trashed, restored is 2 and the log entry gives items
    // 3, restored 2.
    if (restored < items.size())
        AppLog::info(QStringLiteral("library"), QStringLiteral("restore skipped items not in recently deleted"),
                     {{QStringLiteral("items"), int(items.size())}, {QStringLiteral("restored"), restored}});
}

QCoro::Task<void> StoreTrash::restoreItems(QList<ItemId> items) {
    return context_->run(JobKind::transaction, &StoreTrash::restoreItems, items);
}

// The comparison is strict, so an item trashed exactly at the cutoff is not included. The list may
// be out of date by the time it is used; purgeTrashed checks each item again.
QList<ItemId> StoreTrash::trashedBefore(DatabaseConnection& connection, const DateTime& cutoff) {
    QList<ItemId> items;
    for (const TrashedItem& row :
         connection.select<TrashedItemsTable>(QStringLiteral("WHERE trashed_at < ?"), {cutoff}))
        items.append({row.deviceId, row.assetId});
    return items;
}

QCoro::Task<QList<ItemId>> StoreTrash::trashedBefore(DateTime cutoff) {
    return context_->run(JobKind::read, &StoreTrash::trashedBefore, cutoff);
}

QStringList StoreTrash::purgeTrashed(DatabaseConnection& connection, const QList<ItemId>& items) {
    return connection.transaction([&] {
        QStringList paths;
        // Keeps the paths unique in the order first met: items giving a, b and then b, c yield a,
        // b, c.
        QSet<QString> seen;
        for (const ItemId& item : items) {
            // An item that is not in the trash (restored meanwhile) is left alone.
            if (connection.deleteWhere<TrashedItemsTable>(kOfItem, {item.deviceId, item.assetId}) == 0) continue;
            for (const QString& path : StoreDeletes::deleteItemRows(connection, item)) {
                if (seen.contains(path)) continue;
                seen.insert(path);
                paths << path;
            }
        }
        // Runs after the loop, when the rows of all items purged here are gone, and inside the
        // same transaction, so the row deletes and the queued file deletes are committed together.
        return StoreDeletes::queueFileDeletes(connection, paths);
    });
}

QCoro::Task<QStringList> StoreTrash::purgeTrashed(QList<ItemId> items) {
    return context_->run(JobKind::transaction, &StoreTrash::purgeTrashed, items);
}

QCoro::Task<void> StoreTrash::deleteFilesIfUnused(QStringList paths) {
    // The queueing job is handed to deleteAfter as a task, whereas purgeTrashed returns the queued
    // paths to its caller.
    return StoreDeletes::deleteAfter(
        context_, context_->run(JobKind::transaction, &StoreDeletes::queueFileDeletes, std::move(paths)));
}

}  // namespace tl
