// The journal of file moves inside the library, and the snapshot of an item that a move starts from.

#include "app/database/store/library_store.h"
#include "app/database/store/store_sql.h"

namespace tl {

void LibraryStore::recordPendingMoves(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                                      const QList<PlannedMove>& moves) const {
    connection.transaction([&] {
        // A plain insert: a second planned move from the same path fails the whole journal.
        for (const PlannedMove& move : moves)
            connection.insert(PendingMovesCompanion::insert(
                {.deviceId = deviceId, .assetId = assetId, .fromPath = move.fromPath, .toPath = move.toPath}));
    });
}

QCoro::Task<void> LibraryStore::recordPendingMoves(QString deviceId, QString assetId, QList<PlannedMove> moves) {
    return database_->transaction([this, deviceId, assetId, moves](DatabaseConnection& connection) {
        recordPendingMoves(connection, deviceId, assetId, moves);
    });
}

void LibraryStore::commitPendingMoves(DatabaseConnection& connection, const QString& deviceId,
                                      const QString& assetId) const {
    connection.transaction([&] {
        QList<ItemId> touched;
        for (const PendingMove& move :
             connection.select<PendingMovesTable>(QStringLiteral("WHERE ") + kOfItem, {deviceId, assetId})) {
            // Every row naming the old path follows it, whichever item it belongs to.
            connection.query(QStringLiteral("SELECT device_id, asset_id FROM library_resources WHERE path = ?"),
                             {move.fromPath}, [&](const ResultRow& row) {
                                 const ItemId item{row.text(0), row.text(1)};
                                 if (!touched.contains(item)) touched.append(item);
                             });
            connection.execute(QStringLiteral("UPDATE library_resources SET path = ?, placed = 1 WHERE path = ?"),
                               {move.toPath, move.fromPath});
            connection.execute(QStringLiteral("UPDATE motion_photos SET video_path = ? WHERE video_path = ?"),
                               {move.toPath, move.fromPath});
        }
        for (const ItemId& item : touched) bumpItemVersion(connection, item.deviceId, item.assetId);
        deletePendingMoveRows(connection, deviceId, assetId);
    });
}

QCoro::Task<void> LibraryStore::commitPendingMoves(QString deviceId, QString assetId) {
    return database_->transaction([this, deviceId, assetId](DatabaseConnection& connection) {
        commitPendingMoves(connection, deviceId, assetId);
    });
}

void LibraryStore::clearPendingMove(DatabaseConnection& connection, const QString& deviceId,
                                    const QString& assetId) const {
    connection.transaction([&] { deletePendingMoveRows(connection, deviceId, assetId); });
}

QCoro::Task<void> LibraryStore::clearPendingMove(QString deviceId, QString assetId) {
    return database_->transaction(
        [this, deviceId, assetId](DatabaseConnection& connection) { clearPendingMove(connection, deviceId, assetId); });
}

int LibraryStore::deletePendingMoveRows(DatabaseConnection& connection, const QString& deviceId,
                                        const QString& assetId) const {
    return connection.deleteWhere<PendingMovesTable>(kOfItem, {deviceId, assetId});
}

QList<std::pair<ItemId, QList<PendingMove>>> LibraryStore::pendingMovesByItem(DatabaseConnection& connection) const {
    QList<std::pair<ItemId, QList<PendingMove>>> groups;
    QHash<ItemId, qsizetype> groupOf;
    for (const PendingMove& row : connection.select<PendingMovesTable>()) {
        const ItemId item{row.deviceId, row.assetId};
        auto found = groupOf.constFind(item);
        if (found == groupOf.constEnd()) {
            found = groupOf.insert(item, groups.size());
            groups.append({item, {}});
        }
        groups[*found].second.append(row);
    }
    return groups;
}

QCoro::Task<QList<std::pair<ItemId, QList<PendingMove>>>> LibraryStore::pendingMovesByItem() {
    return database_->read([this](DatabaseConnection& connection) { return pendingMovesByItem(connection); });
}

bool LibraryStore::isPathInUse(DatabaseConnection& connection, const QString& path) const {
    return isPathKnown(connection, path) ||
           connection
               .queryValue<qint64>(
                   QStringLiteral("SELECT 1 FROM pending_moves WHERE to_path = ? OR from_path = ? LIMIT 1"),
                   {path, path})
               .has_value();
}

QCoro::Task<bool> LibraryStore::isPathInUse(QString path) {
    return database_->read([this, path](DatabaseConnection& connection) { return isPathInUse(connection, path); });
}

std::optional<QList<LibraryResource>> LibraryStore::movableItemRows(DatabaseConnection& connection,
                                                                    const QString& deviceId,
                                                                    const QString& assetId) const {
    return connection.transaction([&]() -> std::optional<QList<LibraryResource>> {
        const SqlArgs key{deviceId, assetId};
        QList<LibraryResource> rows = connection.select<LibraryResourcesTable>(QStringLiteral("WHERE ") + kOfItem, key);
        if (rows.isEmpty()) return std::nullopt;
        for (const LibraryResource& row : rows)
            if (row.missingSince) return std::nullopt;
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

QCoro::Task<std::optional<QList<LibraryResource>>> LibraryStore::movableItemRows(QString deviceId, QString assetId) {
    return database_->transaction([this, deviceId, assetId](DatabaseConnection& connection) {
        return movableItemRows(connection, deviceId, assetId);
    });
}

}  // namespace tl
