// The recently-deleted list: trashing, restoring and deleting items for good.

#include "app/core/app_log.h"
#include "app/database/store/library_store.h"
#include "app/database/store/store_sql.h"

namespace tl {

void LibraryStore::trashItems(DatabaseConnection& connection, const QList<ItemId>& items,
                              const DateTime& trashedAt) const {
    const int skipped = connection.transaction([&] {
        int already = 0;
        for (const ItemId& item : items) {
            if (connection.selectOne<TrashedItemsTable>(QStringLiteral("WHERE ") + kOfItem,
                                                        {item.deviceId, item.assetId})) {
                ++already;
                continue;
            }
            connection.insert(TrashedItemsCompanion::insert(
                {.deviceId = item.deviceId, .assetId = item.assetId, .trashedAt = trashedAt}));
            bumpItemVersion(connection, item.deviceId, item.assetId);
        }
        return already;
    });
    if (skipped > 0)
        AppLog::info(QStringLiteral("library"), QStringLiteral("already in recently deleted"),
                     {{QStringLiteral("items"), skipped}});
}

QCoro::Task<void> LibraryStore::trashItems(QList<ItemId> items, DateTime trashedAt) {
    return database_->transaction(
        [this, items, trashedAt](DatabaseConnection& connection) { trashItems(connection, items, trashedAt); });
}

void LibraryStore::restoreItems(DatabaseConnection& connection, const QList<ItemId>& items) const {
    const int restored = connection.transaction([&] {
        int count = 0;
        for (const ItemId& item : items) {
            if (connection.deleteWhere<TrashedItemsTable>(kOfItem, {item.deviceId, item.assetId}) == 0) continue;
            bumpItemVersion(connection, item.deviceId, item.assetId);
            ++count;
        }
        return count;
    });
    if (restored < items.size())
        AppLog::info(QStringLiteral("library"), QStringLiteral("restore skipped items not in recently deleted"),
                     {{QStringLiteral("items"), int(items.size())}, {QStringLiteral("restored"), restored}});
}

QCoro::Task<void> LibraryStore::restoreItems(QList<ItemId> items) {
    return database_->transaction([this, items](DatabaseConnection& connection) { restoreItems(connection, items); });
}

QList<ItemId> LibraryStore::trashedBefore(DatabaseConnection& connection, const DateTime& cutoff) const {
    QList<ItemId> items;
    for (const TrashedItem& row :
         connection.select<TrashedItemsTable>(QStringLiteral("WHERE trashed_at < ?"), {cutoff}))
        items.append({row.deviceId, row.assetId});
    return items;
}

QCoro::Task<QList<ItemId>> LibraryStore::trashedBefore(DateTime cutoff) {
    return database_->read(
        [this, cutoff](DatabaseConnection& connection) { return trashedBefore(connection, cutoff); });
}

QStringList LibraryStore::purgeTrashed(DatabaseConnection& connection, const QList<ItemId>& items) const {
    return connection.transaction([&] {
        QStringList paths;
        QSet<QString> seen;
        for (const ItemId& item : items) {
            // An item that is not in the trash (restored meanwhile) is left alone.
            if (connection.deleteWhere<TrashedItemsTable>(kOfItem, {item.deviceId, item.assetId}) == 0) continue;
            for (const QString& path : deleteItemRows(connection, item)) {
                if (seen.contains(path)) continue;
                seen.insert(path);
                paths << path;
            }
        }
        return queueFileDeletes(connection, paths);
    });
}

QCoro::Task<QStringList> LibraryStore::purgeTrashed(QList<ItemId> items) {
    return database_->transaction(
        [this, items](DatabaseConnection& connection) { return purgeTrashed(connection, items); });
}

QCoro::Task<void> LibraryStore::deleteFilesIfUnused(QStringList paths) {
    // Made outside the co_await: a capturing closure as a temporary of a co_await expression is destroyed
    // twice by this compiler.
    QCoro::Task<void> queued =
        database_->transaction([this, paths](DatabaseConnection& connection) { queueFileDeletes(connection, paths); });
    co_await std::move(queued);
    // Files go only after the entries are committed.
    co_await processPendingDeletes();
}

}  // namespace tl
