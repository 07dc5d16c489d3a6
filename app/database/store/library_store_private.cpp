// The private space.

#include "app/database/store/library_store.h"
#include "app/database/store/store_sql.h"

namespace tl {
namespace {

const QString kPrivateSpaceKey = QStringLiteral("private_space");

// Queues the move of the item's files into (inward) or out of the private space, replacing a move queued
// before.
void queuePrivateMove(DatabaseConnection& connection, const ItemId& item, bool inward) {
    connection.upsert(
        PrivateMovesCompanion::insert({.deviceId = item.deviceId, .assetId = item.assetId, .inward = inward}));
}

}  // namespace

bool LibraryStore::isPrivate(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) const {
    return connection.selectOne<PrivateItemsTable>(QStringLiteral("WHERE ") + kOfItem, {deviceId, assetId}).has_value();
}

QCoro::Task<bool> LibraryStore::isPrivate(QString deviceId, QString assetId) {
    return database_->read(
        [this, deviceId, assetId](DatabaseConnection& connection) { return isPrivate(connection, deviceId, assetId); });
}

int LibraryStore::addPrivateItems(DatabaseConnection& connection, const QList<ItemId>& items,
                                  const DateTime& addedAt) const {
    return connection.transaction([&] {
        int count = 0;
        bool albumTouched = false;
        for (const ItemId& item : items) {
            if (!isPrivate(connection, item.deviceId, item.assetId)) {
                connection.insert(PrivateItemsCompanion::insert(
                    {.deviceId = item.deviceId, .assetId = item.assetId, .addedAt = addedAt}));
                bumpItemVersion(connection, item.deviceId, item.assetId);
                albumTouched = albumTouched || isInUserAlbum(connection, item.deviceId, item.assetId);
                ++count;
            }
            // Also for an item that is private already: its files may be on their way out.
            queuePrivateMove(connection, item, true);
            // A private item is sent to no phone.
            connection.deleteWhere<PendingPushesTable>(QStringLiteral("item_device_id = ? AND item_asset_id = ?"),
                                                       {item.deviceId, item.assetId});
        }
        if (albumTouched) bumpAlbumsVersion(connection);
        return count;
    });
}

QCoro::Task<int> LibraryStore::addPrivateItems(QList<ItemId> items, DateTime addedAt) {
    return database_->transaction(
        [this, items, addedAt](DatabaseConnection& connection) { return addPrivateItems(connection, items, addedAt); });
}

void LibraryStore::queuePrivateMovesOut(DatabaseConnection& connection, const QList<ItemId>& items) const {
    connection.transaction([&] {
        // The item stays private until its files are out.
        for (const ItemId& item : items)
            if (isPrivate(connection, item.deviceId, item.assetId)) queuePrivateMove(connection, item, false);
    });
}

QCoro::Task<void> LibraryStore::queuePrivateMovesOut(QList<ItemId> items) {
    return database_->transaction(
        [this, items](DatabaseConnection& connection) { queuePrivateMovesOut(connection, items); });
}

void LibraryStore::finishPrivateMove(DatabaseConnection& connection, const ItemId& item, bool inward) const {
    connection.transaction([&] {
        const int finished = connection.deleteWhere<PrivateMovesTable>(
            QStringLiteral("device_id = ? AND asset_id = ? AND inward = ?"), {item.deviceId, item.assetId, inward});
        // A move that was turned round meanwhile is not this one; an inward move changes nothing more.
        if (finished == 0 || inward) return;
        connection.deleteWhere<PrivateItemsTable>(kOfItem, {item.deviceId, item.assetId});
        bumpItemVersion(connection, item.deviceId, item.assetId);
        if (isInUserAlbum(connection, item.deviceId, item.assetId)) bumpAlbumsVersion(connection);
    });
}

QCoro::Task<void> LibraryStore::finishPrivateMove(ItemId item, bool inward) {
    return database_->transaction(
        [this, item, inward](DatabaseConnection& connection) { finishPrivateMove(connection, item, inward); });
}

bool LibraryStore::hasPrivateMoveDirection(DatabaseConnection& connection, const ItemId& item, bool inward) const {
    const std::optional<PrivateMove> move =
        connection.selectOne<PrivateMovesTable>(QStringLiteral("WHERE ") + kOfItem, {item.deviceId, item.assetId});
    return move && move->inward == inward;
}

QCoro::Task<bool> LibraryStore::hasPrivateMoveDirection(ItemId item, bool inward) {
    return database_->read([this, item, inward](DatabaseConnection& connection) {
        return hasPrivateMoveDirection(connection, item, inward);
    });
}

bool LibraryStore::isPrivateMovePending(DatabaseConnection& connection, const QString& deviceId,
                                        const QString& assetId) const {
    return connection.selectOne<PrivateMovesTable>(QStringLiteral("WHERE ") + kOfItem, {deviceId, assetId}).has_value();
}

QCoro::Task<bool> LibraryStore::isPrivateMovePending(QString deviceId, QString assetId) {
    return database_->read([this, deviceId, assetId](DatabaseConnection& connection) {
        return isPrivateMovePending(connection, deviceId, assetId);
    });
}

QList<ItemId> LibraryStore::itemsSharingFiles(DatabaseConnection& connection, const QList<ItemId>& items) const {
    QHash<QString, QList<ItemId>> itemsOfPath;
    QHash<ItemId, QStringList> pathsOfItem;
    const auto collect = [&](const QString& sql) {
        connection.query(sql, {}, [&](const ResultRow& row) {
            const ItemId item{row.text(0), row.text(1)};
            const QString path = row.text(2);
            itemsOfPath[path].append(item);
            pathsOfItem[item].append(path);
        });
    };
    collect(QStringLiteral("SELECT device_id, asset_id, path FROM library_resources"));
    collect(QStringLiteral("SELECT device_id, asset_id, path FROM resource_copies"));

    QList<ItemId> result;
    QSet<ItemId> seen;
    QList<ItemId> work = items;
    while (!work.isEmpty()) {
        const ItemId item = work.takeLast();
        if (seen.contains(item)) continue;
        seen.insert(item);
        result.append(item);
        for (const QString& path : pathsOfItem.value(item))
            for (const ItemId& sharing : itemsOfPath.value(path))
                if (!seen.contains(sharing)) work.append(sharing);
    }
    return result;
}

QCoro::Task<QList<ItemId>> LibraryStore::itemsSharingFiles(QList<ItemId> items) {
    return database_->read(
        [this, items](DatabaseConnection& connection) { return itemsSharingFiles(connection, items); });
}

QStringList LibraryStore::recordPrivateFileMove(DatabaseConnection& connection, const ItemId& item, bool isCopy,
                                                const QString& oldPath, ResourceKind kind, bool moved,
                                                const QString& newPath) const {
    return connection.transaction([&]() -> QStringList {
        const SqlArgs key{item.deviceId, item.assetId, dbName(kind), oldPath};
        const QString ofFile = kOfItemKind + QStringLiteral(" AND path = ?");
        // A moved file is present at its new place; a file that was missing already keeps its mark.
        const auto missingMark = [&](const std::optional<DateTime>& before) -> std::optional<DateTime> {
            if (moved) return std::nullopt;
            return before ? before : std::optional<DateTime>(now());
        };
        if (isCopy) {
            const std::optional<ResourceCopy> copy =
                connection.selectOne<ResourceCopiesTable>(QStringLiteral("WHERE ") + ofFile, key);
            if (!copy) return {};
            // The path is part of the copy's key: the row is written anew under the new path.
            connection.deleteWhere<ResourceCopiesTable>(ofFile, key);
            connection.upsert(ResourceCopiesCompanion::insert(
                {.deviceId = copy->deviceId,
                 .assetId = copy->assetId,
                 .kind = copy->kind,
                 .path = newPath,
                 .size = copy->size,
                 .sha256 = copy->sha256,
                 .missingSince = ChangeValue<DateTime>::fromOptional(missingMark(copy->missingSince))}));
        } else {
            const std::optional<LibraryResource> row =
                connection.selectOne<LibraryResourcesTable>(QStringLiteral("WHERE ") + ofFile, key);
            if (!row) return {};
            connection.replace(
                row->copyWith({.path = newPath,
                               .missingSince = ChangeValue<DateTime>::fromOptional(missingMark(row->missingSince))}));
            // Found missing just now: phones learn of it.
            if (!moved && !row->missingSince) bumpItemVersion(connection, item.deviceId, item.assetId);
            connection.execute(
                QStringLiteral(
                    "UPDATE motion_photos SET video_path = ? WHERE device_id = ? AND asset_id = ? AND video_path = ?"),
                {newPath, item.deviceId, item.assetId, oldPath});
        }
        return queueFileDeletes(connection, {oldPath});
    });
}

QCoro::Task<QStringList> LibraryStore::recordPrivateFileMove(ItemId item, bool isCopy, QString oldPath,
                                                             ResourceKind kind, bool moved, QString newPath) {
    return database_->transaction([this, item, isCopy, oldPath, kind, moved, newPath](DatabaseConnection& connection) {
        return recordPrivateFileMove(connection, item, isCopy, oldPath, kind, moved, newPath);
    });
}

std::optional<QString> LibraryStore::readPrivateSpaceRecord(DatabaseConnection& connection) const {
    return readLibrarySetting(connection, kPrivateSpaceKey);
}

QCoro::Task<std::optional<QString>> LibraryStore::readPrivateSpaceRecord() {
    return database_->read([this](DatabaseConnection& connection) { return readPrivateSpaceRecord(connection); });
}

void LibraryStore::writePrivateSpaceRecord(DatabaseConnection& connection, const std::optional<QString>& record) const {
    writeLibrarySetting(connection, kPrivateSpaceKey, record);
}

QCoro::Task<void> LibraryStore::writePrivateSpaceRecord(std::optional<QString> record) {
    return database_->write(
        [this, record](DatabaseConnection& connection) { writePrivateSpaceRecord(connection, record); });
}

}  // namespace tl
