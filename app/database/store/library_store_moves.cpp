// The journal of file moves inside the library, and the snapshot of an item that a move starts from.

#include "app/database/store/library_store_moves.h"

#include "app/database/library_tables.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/store_sql.h"

namespace tl {

// Keeps planned file renames in pending_moves, so that whatever is not yet settled can still be
// found in the database. recordPendingMoves writes the rows before a file is touched; afterwards
// either commitPendingMoves points the library rows at the new paths, or clearPendingMove drops
// the journal and leaves those rows as they were. pendingMovesByItem reads back what neither has
// settled, and movableItemRows tells beforehand whether an item may be moved. Apart from
// deletePendingMoveRows, an operation comes as a pair: one overload does the SQL on a given
// connection, the other hands it to context_->run as a job.
void StoreMoves::recordPendingMoves(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                                    const QList<PlannedMove>& moves) const {
    // The files move along these paths later on: none of them may lead out of the library.
    for (const PlannedMove& move : moves)
        for (const QString& path : {move.fromPath, move.toPath})
            if (!checkStaysInLibrary(context_->root(), path))
                throw StateError((path + QStringLiteral(" leads out of the library")).toStdString());
    // Every path has passed the check by now, so a bad one throws before a single row is written.
    connection.transaction([&] {
        // A plain insert: a second planned move from the same path fails the whole journal.
        for (const PlannedMove& move : moves)
            connection.insert(PendingMovesCompanion::insert(
                {.deviceId = deviceId, .assetId = assetId, .fromPath = move.fromPath, .toPath = move.toPath}));
    });
}

QCoro::Task<void> StoreMoves::recordPendingMoves(QString deviceId, QString assetId, QList<PlannedMove> moves) {
    return context_->run(JobKind::transaction, &StoreMoves::recordPendingMoves, deviceId, assetId, moves);
}

// Works from the journal rows alone, so an item without any is left unchanged. The new paths and
// the removal of the journal share one transaction: a journal that outlived the update would still
// describe moves from paths that the rows no longer name.
void StoreMoves::commitPendingMoves(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) {
    connection.transaction([&] {
        QList<ItemId> touched;
        for (const PendingMove& move :
             connection.select<PendingMovesTable>(QStringLiteral("WHERE ") + kOfItem, {deviceId, assetId})) {
            // Every row naming the old path follows it, whichever item it belongs to.
            connection.query(QStringLiteral("SELECT device_id, asset_id FROM library_resources WHERE path = ?"),
                             {move.fromPath}, [&](const ResultRow& row) {
                                 const ItemId item{row.text(0), row.text(1)};
                                 // The items are gathered before the UPDATE below, because
                                 // afterwards no row carries the old path and this lookup would
                                 // find none.
                                 if (!touched.contains(item)) touched.append(item);
                             });
            connection.execute(QStringLiteral("UPDATE library_resources SET path = ?, placed = 1 WHERE path = ?"),
                               {move.toPath, move.fromPath});
            // A split's video path is stored in motion_photos as well, so it has to change in
            // step. For a file that is not the video of a split this matches nothing.
            connection.execute(QStringLiteral("UPDATE motion_photos SET video_path = ? WHERE video_path = ?"),
                               {move.toPath, move.fromPath});
        }
        // Done after the loop, so that an item whose photo and video both moved gets one new
        // version and not two.
        for (const ItemId& item : touched) StoreResources::bumpItemVersion(connection, item.deviceId, item.assetId);
        deletePendingMoveRows(connection, deviceId, assetId);
    });
}

QCoro::Task<void> StoreMoves::commitPendingMoves(QString deviceId, QString assetId) {
    return context_->run(JobKind::transaction, &StoreMoves::commitPendingMoves, deviceId, assetId);
}

// The library rows need no repair here: recordPendingMoves never changed them, so they still name
// the old paths.
void StoreMoves::clearPendingMove(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) {
    connection.transaction([&] { deletePendingMoveRows(connection, deviceId, assetId); });
}

QCoro::Task<void> StoreMoves::clearPendingMove(QString deviceId, QString assetId) {
    return context_->run(JobKind::transaction, &StoreMoves::clearPendingMove, deviceId, assetId);
}

// Opens no transaction of its own; commitPendingMoves and clearPendingMove call it inside theirs.
int StoreMoves::deletePendingMoveRows(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) {
    return connection.deleteWhere<PendingMovesTable>(kOfItem, {deviceId, assetId});
}

// Rows of one item need not be adjacent in the table. Rows for A, B, A give two groups: A with the
// first and third row, then B with the second.
QList<std::pair<ItemId, QList<PendingMove>>> StoreMoves::pendingMovesByItem(DatabaseConnection& connection) {
    QList<std::pair<ItemId, QList<PendingMove>>> groups;
    QHash<ItemId, qsizetype> groupOf;
    for (const PendingMove& row : connection.select<PendingMovesTable>()) {
        const ItemId item{row.deviceId, row.assetId};
        auto found = groupOf.constFind(item);
        if (found == groupOf.constEnd()) {
            // The size before the append is the index of the group about to be added. An index
            // stays right while the list grows, which a pointer into it might not.
            found = groupOf.insert(item, groups.size());
            groups.append({item, {}});
        }
        groups[*found].second.append(row);
    }
    return groups;
}

QCoro::Task<QList<std::pair<ItemId, QList<PendingMove>>>> StoreMoves::pendingMovesByItem() {
    return context_->run(JobKind::read, &StoreMoves::pendingMovesByItem);
}

// Both ends of a journalled move count. The target is not in a library row until the commit, and
// the source is needed again if the renames are undone.
bool StoreMoves::isPathInUse(DatabaseConnection& connection, const QString& path) {
    return StoreResources::isPathKnown(connection, path) ||
           connection
               .queryValue<qint64>(
                   QStringLiteral("SELECT 1 FROM pending_moves WHERE to_path = ? OR from_path = ? LIMIT 1"),
                   {path, path})
               .has_value();
}

QCoro::Task<bool> StoreMoves::isPathInUse(QString path) {
    return context_->run(JobKind::read, &StoreMoves::isPathInUse, path);
}

// The rows and the three checks are read in one transaction, so that an upload or a split cannot
// begin between them. One missing file is enough to refuse the whole item.
std::optional<QList<LibraryResource>> StoreMoves::movableItemRows(DatabaseConnection& connection,
                                                                  const QString& deviceId, const QString& assetId) {
    return connection.transaction([&]() -> std::optional<QList<LibraryResource>> {
        const SqlArgs key{deviceId, assetId};
        QList<LibraryResource> rows = connection.select<LibraryResourcesTable>(QStringLiteral("WHERE ") + kOfItem, key);
        if (rows.isEmpty()) return std::nullopt;
        for (const LibraryResource& row : rows)
            if (row.missingSince) return std::nullopt;
        // Each statement must take the device and the asset as its two placeholders, in that
        // order. The split check uses IS NOT, which unlike <> is also true for NULL, so a row
        // without a stage blocks the move too.
        const auto exists = [&](const QString& sql) { return connection.queryValue<qint64>(sql, key).has_value(); };
        // In the trash, still being backed up, or in the middle of a motion-photo split.
        if (exists(QStringLiteral("SELECT 1 FROM trashed_items WHERE device_id = ? AND asset_id = ?")) ||
            exists(QStringLiteral("SELECT 1 FROM pending_uploads WHERE device_id = ? AND asset_id = ? LIMIT 1")) ||
            exists(QStringLiteral(
                "SELECT 1 FROM motion_photos WHERE device_id = ? AND asset_id = ? AND stage IS NOT 'done'")))
            return std::nullopt;
        return rows;
    });
}

QCoro::Task<std::optional<QList<LibraryResource>>> StoreMoves::movableItemRows(QString deviceId, QString assetId) {
    return context_->run(JobKind::transaction, &StoreMoves::movableItemRows, deviceId, assetId);
}

}  // namespace tl
