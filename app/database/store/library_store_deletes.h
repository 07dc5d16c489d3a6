#pragma once

#include "app/database/item_id.h"
#include "app/database/store/store_topic.h"

#include <QStringList>

#include <memory>

namespace tl {

// Deleting items for good and the journal of file deletes.
class StoreDeletes : public StoreTopic {
public:
    using StoreTopic::StoreTopic;

    // Removes every row of the item except its version, which gets a new number; gives the paths its
    // files and copies had, each once.
    static QStringList deleteItemRows(DatabaseConnection& connection, const ItemId& item);
    // Journals the paths that no row names any more; gives those paths.
    static QStringList queueFileDeletes(DatabaseConnection& connection, const QStringList& paths);
    // Works off the journal outside any transaction: deletes each file that no row names, keeps the entry
    // of a file that cannot be deleted now for a later pass. The files are deleted on the thread pool, so
    // the database's other jobs go on meanwhile.
    QCoro::Task<void> processPendingDeletes();

    // Awaits a job that journalled files for deletion, then works off the journal: the files go only after
    // the job's rows are committed.
    static QCoro::Task<void> deleteAfter(std::shared_ptr<const StoreContext> context,
                                         QCoro::Task<QStringList> journalling);
};

}  // namespace tl
