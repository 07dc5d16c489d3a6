#pragma once

#include "app/database/item_id.h"
#include "app/database/store/library_store.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <functional>
#include <memory>
#include <stop_token>

namespace tl {

// The recently-deleted area of one open library: items go there and come back, or are deleted for good
// through the delete journal, and leave it by themselves after kTrashRetentionDays.
class RecentlyDeleted {
public:
    static constexpr int kTrashRetentionDays = 30;

    explicit RecentlyDeleted(std::shared_ptr<LibraryStore> store) : store_(std::move(store)) {}

    // Puts the items in the area now; ones already there keep their first time.
    QCoro::Task<void> trashItems(QList<ItemId> items);
    QCoro::Task<void> restoreItems(QList<ItemId> items);
    // Deletes the items that are in the area for good (others are left alone) and then the files that no
    // surviving row names.
    QCoro::Task<void> deleteForGood(QList<ItemId> items);
    // Works off what the delete journal still holds, then deletes for good every item that has been in the
    // area for longer than the retention. Never fails: a failure is logged while `stop` (the token of the
    // library's session) has not stopped, and dropped once the library has been closed.
    QCoro::Task<void> expire(std::stop_token stop);

private:
    std::shared_ptr<LibraryStore> store_;
};

}  // namespace tl
