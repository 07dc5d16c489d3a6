// Deleting items for good and the journal of file deletes.

#include "app/database/store/library_store_deletes.h"

#include "app/core/app_log.h"
#include "app/core/pool_task.h"
#include "app/core/thread_pool.h"
#include "app/database/library_tables.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store_albums.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/store_sql.h"

#include <QCoro/QCoroFuture>

#include <functional>
#include <optional>
#include <system_error>
#include <utility>

namespace tl {
namespace {

// The counterpart of kOfItem for the tables that name the item in item_device_id and
// item_asset_id, here origins and pending pushes. It takes the same two arguments in the same
// order.
const QString kOfItemAsTarget = QStringLiteral("item_device_id = ? AND item_asset_id = ?");

QString osErrorText(const std::error_code& error) {
    return QString::fromStdString(error.message()) + QStringLiteral(" (errno ") + QString::number(error.value()) +
           QLatin1Char(')');
}

// The journal as one job reads it: the paths that a row names again (the files are in use), and the others,
// whose files are to go.
struct JournalSnapshot {
    QStringList named;
    QStringList unnamed;
};

// Asks again which paths are in use, because a row may have come to name a path after it was
// journalled. Such a file must stay, and only its journal entry is to go.
JournalSnapshot readJournal(DatabaseConnection& connection) {
    QStringList paths;
    for (const PendingDelete& entry : connection.select<PendingDeletesTable>()) paths << entry.path;
    const QSet<QString> known = StoreResources::knownPathsAmong(connection, paths);
    JournalSnapshot journal;
    for (const QString& path : std::as_const(paths)) (known.contains(path) ? journal.named : journal.unnamed) << path;
    return journal;
}

// What deleting the journalled files gave; `finished` are the entries that can go.
struct DeleteOutcome {
    int deleted = 0;
    // Paths where no file was found. workOffJournal adds the journal entries whose files are in
    // use again.
    int kept = 0;
    int failed = 0;
    std::optional<QString> firstError;
    QStringList refused;
    QStringList finished;
};

// Runs on a pool thread and leaves the database alone; it only reports what happened. With one
// file deleted, one absent and one failed, the three counts are 1 each and `finished` holds the
// first two paths.
DeleteOutcome deleteFiles(const QString& root, const QStringList& paths,
                          const std::function<void(const QString&)>& beforeDelete) {
    DeleteOutcome outcome;
    for (const QString& path : paths) {
        // Called for each path, also for one that then turns out to be absent or refused.
        if (beforeDelete) beforeDelete(path);
        const LibraryFileRemoval removal = removeLibraryFile(root, path);
        switch (removal.outcome) {
            case LibraryFileRemoval::deleted:
                ++outcome.deleted;
                break;
            case LibraryFileRemoval::absent:
                ++outcome.kept;
                break;
            case LibraryFileRemoval::refused:
                // A refused path is finished as well: it leaves the journal after the warning in
                // workOffJournal and does not come back on every pass.
                outcome.refused << path;
                break;
            case LibraryFileRemoval::failed:
                // The entry stays for a later pass.
                ++outcome.failed;
                if (!outcome.firstError) outcome.firstError = osErrorText(removal.error);
                // Goes on with the next path of the loop, past the line that marks this one as
                // finished.
                continue;
        }
        outcome.finished << path;
    }
    return outcome;
}

void removeJournalEntries(DatabaseConnection& connection, const QStringList& paths) {
    for (const QString& path : paths) connection.deleteWhere<PendingDeletesTable>(QStringLiteral("path = ?"), {path});
}

// Works off the journal in three steps, so that the database's worker is not held while files go: one job
// reads the journal, the files are deleted on the thread pool, one job removes the finished entries.
QCoro::Task<void> workOffJournal(std::shared_ptr<const StoreContext> context) {
    // The context is a by-value parameter, so the coroutine keeps it alive across every wait, even
    // when the store is gone by then.
    const JournalSnapshot journal = co_await context->run(JobKind::read, &readJournal);
    DeleteOutcome outcome;
    if (!journal.unnamed.isEmpty()) {
        QCoro::Task<DeleteOutcome> deleting =
            onThreadPool([root = context->root(), paths = journal.unnamed, hook = context->beforeFileDelete()] {
                return deleteFiles(root, paths, hook);
            });
        outcome = co_await std::move(deleting);
    }
    for (const QString& path : outcome.refused)
        AppLog::warning(QStringLiteral("library"), QStringLiteral("pending delete refused"),
                        {{QStringLiteral("path"), path}});
    const QStringList finished = journal.named + outcome.finished;
    // Entries go only after their files. If the program stops in between, the next pass finds
    // those files absent and finishes the entries then; the reverse order could leave files that
    // nothing names.
    if (!finished.isEmpty()) co_await context->run(JobKind::transaction, &removeJournalEntries, finished);
    const int kept = outcome.kept + int(journal.named.size());
    // One failure turns the summary into a warning with the first error's text. Otherwise it is
    // logged only if there was something to count, so a pass over an empty journal stays silent.
    if (outcome.failed > 0) {
        AppLog::warning(QStringLiteral("library"), QStringLiteral("file deletes left for later"),
                        {{QStringLiteral("deleted"), outcome.deleted}, {QStringLiteral("failed"), outcome.failed}},
                        outcome.firstError);
    } else if (outcome.deleted + kept > 0) {
        AppLog::info(QStringLiteral("library"), QStringLiteral("files deleted"),
                     {{QStringLiteral("deleted"), outcome.deleted}, {QStringLiteral("kept"), kept}});
    }
}

}  // namespace

// Removes what the index holds on the item and returns the paths its rows named; no file is
// touched or journalled here. The paths go to queueFileDeletes afterwards, in that order, because
// it skips every path that a row still names.
QStringList StoreDeletes::deleteItemRows(DatabaseConnection& connection, const ItemId& item) {
    return connection.transaction([&] {
        const SqlArgs key{item.deviceId, item.assetId};
        QStringList paths;
        // Collected before the deletes below, which remove the rows that name them. A path named
        // by both a main row and a copy is listed once.
        for (const LibraryResource& row :
             connection.select<LibraryResourcesTable>(QStringLiteral("WHERE ") + kOfItem, key))
            if (!paths.contains(row.path)) paths << row.path;
        for (const ResourceCopy& row : StoreLookups::copiesOf(connection, item.deviceId, item.assetId))
            if (!paths.contains(row.path)) paths << row.path;
        connection.deleteWhere<LibraryResourcesTable>(kOfItem, key);
        connection.deleteWhere<ResourceCopiesTable>(kOfItem, key);
        connection.deleteWhere<AssetAlbumsTable>(kOfItem, key);
        connection.deleteWhere<OriginsTable>(kOfItemAsTarget, key);
        connection.deleteWhere<PendingUploadsTable>(kOfItem, key);
        connection.deleteWhere<PendingPushesTable>(kOfItemAsTarget, key);
        connection.deleteWhere<MotionPhotosTable>(kOfItem, key);
        connection.deleteWhere<TrashedItemsTable>(kOfItem, key);
        connection.deleteWhere<PrivateItemsTable>(kOfItem, key);
        connection.deleteWhere<PrivateMovesTable>(kOfItem, key);
        // The albums version moves only if the item was in a user album; otherwise the listings
        // are unchanged.
        if (connection.deleteWhere<UserAlbumMembersTable>(kOfItem, key) > 0) StoreAlbums::bumpAlbumsVersion(connection);
        // The version row stays with a new number, so phones learn that the item is gone.
        StoreResources::bumpItemVersion(connection, item.deviceId, item.assetId);
        return paths;
    });
}

// Paths still named by a row are left out, for example a file that another item shares. The result
// lists every path that is due to go, including one whose journal entry was there before and whose
// insert is ignored.
QStringList StoreDeletes::queueFileDeletes(DatabaseConnection& connection, const QStringList& paths) {
    return connection.transaction([&] {
        const QSet<QString> known = StoreResources::knownPathsAmong(connection, paths);
        QStringList queued;
        for (const QString& path : paths)
            if (!known.contains(path)) queued << path;
        for (const QString& path : queued) connection.insertOrIgnore(PendingDeletesCompanion::insert({.path = path}));
        return queued;
    });
}

QCoro::Task<void> StoreDeletes::processPendingDeletes() { return workOffJournal(context_); }

// The journalling has to be complete before the journal is read, or its paths would wait for a
// later pass. If it throws, the exception leaves here and this call deletes nothing.
QCoro::Task<void> StoreDeletes::deleteAfter(std::shared_ptr<const StoreContext> context,
                                            QCoro::Task<QStringList> journalling) {
    co_await std::move(journalling);
    co_await workOffJournal(std::move(context));
}

}  // namespace tl
