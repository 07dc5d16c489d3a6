#pragma once

#include "app/core/date_time.h"
#include "app/database/item_id.h"
#include "app/database/store/store_topic.h"

#include <QList>
#include <QStringList>

namespace tl {

// The recently-deleted list: trashing, restoring and deleting items for good.
class StoreTrash : public StoreTopic {
public:
    using StoreTopic::StoreTopic;

    // Puts each item that is not there yet into the recently-deleted list and bumps its version.
    static void trashItems(DatabaseConnection& connection, const QList<ItemId>& items, const DateTime& trashedAt);
    QCoro::Task<void> trashItems(QList<ItemId> items, DateTime trashedAt);
    // Takes each item that is there out of the recently-deleted list and bumps its version.
    static void restoreItems(DatabaseConnection& connection, const QList<ItemId>& items);
    QCoro::Task<void> restoreItems(QList<ItemId> items);
    static QList<ItemId> trashedBefore(DatabaseConnection& connection, const DateTime& cutoff);
    QCoro::Task<QList<ItemId>> trashedBefore(DateTime cutoff);
    // Deletes the items that are in the recently-deleted list for good (others are left alone) and journals
    // the paths that no row names any more; gives those paths. The files go with `processPendingDeletes`.
    static QStringList purgeTrashed(DatabaseConnection& connection, const QList<ItemId>& items);
    QCoro::Task<QStringList> purgeTrashed(QList<ItemId> items);
    // Journals the paths that no row names, then works off the journal.
    QCoro::Task<void> deleteFilesIfUnused(QStringList paths);
};

}  // namespace tl
