// The private space.

#include "app/database/store/library_store_private.h"

#include "app/database/library_tables.h"
#include "app/database/store/library_store_albums.h"
#include "app/database/store/library_store_deletes.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/library_store_settings.h"
#include "app/database/store/store_sql.h"

namespace tl {
namespace {

// Keeps the private space in three places: membership in private_items, at most one queued file
// move for an item in private_moves, and a record in the library settings under this key. On the
// way in an item becomes a member at once and its files follow; on the way out it stays a member
// until the files have left. In between, recordPrivateFileMove repoints one file row at a time,
// and finishPrivateMove closes the queued move once all files are through. The overloads that take
// a connection do the work, and their coroutine twins pass it to context_->run as a job.
const QString kPrivateSpaceKey = QStringLiteral("private_space");

// Queues the move of the item's files into (inward) or out of the private space, replacing a move queued
// before.
void queuePrivateMove(DatabaseConnection& connection, const ItemId& item, bool inward) {
    // An inward move followed by an outward one leaves a single row with inward false.
    // finishPrivateMove depends on this to notice that a move was turned round.
    connection.upsert(
        PrivateMovesCompanion::insert({.deviceId = item.deviceId, .assetId = item.assetId, .inward = inward}));
}

}  // namespace

// The row's existence is the whole answer, so an item whose files are still on their way in or out
// counts as private.
bool StorePrivate::isPrivate(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) {
    return connection.selectOne<PrivateItemsTable>(QStringLiteral("WHERE ") + kOfItem, {deviceId, assetId}).has_value();
}

QCoro::Task<bool> StorePrivate::isPrivate(QString deviceId, QString assetId) {
    return context_->run(JobKind::read, &StorePrivate::isPrivate, deviceId, assetId);
}

// A repeated item is counted once, since its second turn finds the row inserted by the first. For
// A, A, B with B private already the result is 1, yet inward moves are queued for both A and B.
int StorePrivate::addPrivateItems(DatabaseConnection& connection, const QList<ItemId>& items, const DateTime& addedAt) {
    return connection.transaction([&] {
        int count = 0;
        // Remembers that some newly private item is in a user album, so that the albums version
        // goes up once after the loop, however many items are concerned.
        bool albumTouched = false;
        for (const ItemId& item : items) {
            // Besides avoiding a second row, this keeps the original addedAt of an item that is
            // private already.
            if (!isPrivate(connection, item.deviceId, item.assetId)) {
                connection.insert(PrivateItemsCompanion::insert(
                    {.deviceId = item.deviceId, .assetId = item.assetId, .addedAt = addedAt}));
                StoreResources::bumpItemVersion(connection, item.deviceId, item.assetId);
                // Once one such item is found the left side is true, and the album lookup is
                // skipped for the rest.
                albumTouched = albumTouched || StoreAlbums::isInUserAlbum(connection, item.deviceId, item.assetId);
                ++count;
            }
            // Also for an item that is private already: its files may be on their way out.
            queuePrivateMove(connection, item, true);
            // A private item is sent to no phone.
            connection.deleteWhere<PendingPushesTable>(QStringLiteral("item_device_id = ? AND item_asset_id = ?"),
                                                       {item.deviceId, item.assetId});
        }
        if (albumTouched) StoreAlbums::bumpAlbumsVersion(connection);
        return count;
    });
}

QCoro::Task<int> StorePrivate::addPrivateItems(QList<ItemId> items, DateTime addedAt) {
    return context_->run(JobKind::transaction, &StorePrivate::addPrivateItems, items, addedAt);
}

// Items that are not private are passed over, so no outward move is queued for files that never
// went in. No version changes here, because nothing about the item's visibility has changed yet;
// finishPrivateMove does that. An inward move still queued is overwritten by the outward one.
void StorePrivate::queuePrivateMovesOut(DatabaseConnection& connection, const QList<ItemId>& items) {
    connection.transaction([&] {
        // The item stays private until its files are out.
        for (const ItemId& item : items)
            if (isPrivate(connection, item.deviceId, item.assetId)) queuePrivateMove(connection, item, false);
    });
}

QCoro::Task<void> StorePrivate::queuePrivateMovesOut(QList<ItemId> items) {
    return context_->run(JobKind::transaction, &StorePrivate::queuePrivateMovesOut, items);
}

// The direction is part of the delete's filter, and the number of deleted rows is the test. Say an
// inward move is being carried out and the item is meanwhile queued to go out: the row now says
// outward, so finishing the inward move deletes nothing and the outward move stays queued.
void StorePrivate::finishPrivateMove(DatabaseConnection& connection, const ItemId& item, bool inward) {
    connection.transaction([&] {
        const int finished = connection.deleteWhere<PrivateMovesTable>(
            QStringLiteral("device_id = ? AND asset_id = ? AND inward = ?"), {item.deviceId, item.assetId, inward});
        // A move that was turned round meanwhile is not this one; an inward move changes nothing more.
        if (finished == 0 || inward) return;
        // Membership ends in the same transaction as the queue row, so an item cannot be left
        // private with no move queued to bring it out.
        connection.deleteWhere<PrivateItemsTable>(kOfItem, {item.deviceId, item.assetId});
        StoreResources::bumpItemVersion(connection, item.deviceId, item.assetId);
        if (StoreAlbums::isInUserAlbum(connection, item.deviceId, item.assetId))
            StoreAlbums::bumpAlbumsVersion(connection);
    });
}

QCoro::Task<void> StorePrivate::finishPrivateMove(ItemId item, bool inward) {
    return context_->run(JobKind::transaction, &StorePrivate::finishPrivateMove, item, inward);
}

bool StorePrivate::hasPrivateMoveDirection(DatabaseConnection& connection, const ItemId& item, bool inward) {
    const std::optional<PrivateMove> move =
        connection.selectOne<PrivateMovesTable>(QStringLiteral("WHERE ") + kOfItem, {item.deviceId, item.assetId});
    // False covers two cases, no queued move and a move the other way. A false for inward
    // therefore does not mean that the item is on its way out.
    return move && move->inward == inward;
}

QCoro::Task<bool> StorePrivate::hasPrivateMoveDirection(ItemId item, bool inward) {
    return context_->run(JobKind::read, &StorePrivate::hasPrivateMoveDirection, item, inward);
}

// Either direction counts, and the answer stays true until finishPrivateMove removes the row.
bool StorePrivate::isPrivateMovePending(DatabaseConnection& connection, const QString& deviceId,
                                        const QString& assetId) {
    return connection.selectOne<PrivateMovesTable>(QStringLiteral("WHERE ") + kOfItem, {deviceId, assetId}).has_value();
}

QCoro::Task<bool> StorePrivate::isPrivateMovePending(QString deviceId, QString assetId) {
    return context_->run(JobKind::read, &StorePrivate::isPrivateMovePending, deviceId, assetId);
}

// Treats items and paths as a graph and walks it from the given items. If A and B share one path,
// and B and C share another, starting from A gives A, B and C. Both tables are read in full into
// memory first, even for a single item.
QList<ItemId> StorePrivate::itemsSharingFiles(DatabaseConnection& connection, const QList<ItemId>& items) {
    QHash<QString, QList<ItemId>> itemsOfPath;
    QHash<ItemId, QStringList> pathsOfItem;
    // Each statement must give device, asset and path in that order. Main files and copies feed
    // the same maps, so a main file of one item and a copy of another at the same path link the
    // two.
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
    // Used as a stack: the last entry is taken first, so unrelated items A, B come out as B, A.
    QList<ItemId> work = items;
    while (!work.isEmpty()) {
        const ItemId item = work.takeLast();
        // An item may be waiting here several times, because it is marked as seen only when taken
        // and not when added. This check also absorbs duplicates in the input.
        if (seen.contains(item)) continue;
        seen.insert(item);
        // Added before its paths are looked at, so a given item without any file row is still in
        // the result.
        result.append(item);
        for (const QString& path : pathsOfItem.value(item))
            for (const ItemId& sharing : itemsOfPath.value(path))
                if (!seen.contains(sharing)) work.append(sharing);
    }
    return result;
}

QCoro::Task<QList<ItemId>> StorePrivate::itemsSharingFiles(QList<ItemId> items) {
    return context_->run(JobKind::read, &StorePrivate::itemsSharingFiles, items);
}

// Handles one row of one item; another item sharing the file needs a call of its own. It is not
// static because a file newly found missing is stamped with the context's clock.
QStringList StorePrivate::recordPrivateFileMove(DatabaseConnection& connection, const ItemId& item, bool isCopy,
                                                const QString& oldPath, ResourceKind kind, bool moved,
                                                const QString& newPath) const {
    return connection.transaction([&]() -> QStringList {
        // The order must match the placeholders of ofFile: item, kind, then path.
        const SqlArgs key{item.deviceId, item.assetId, dbName(kind), oldPath};
        const QString ofFile = kOfItemKind + QStringLiteral(" AND path = ?");
        // A moved file is present at its new place; a file that was missing already keeps its mark.
        const auto missingMark = [&](const std::optional<DateTime>& before) -> std::optional<DateTime> {
            if (moved) return std::nullopt;
            // Keeping the earlier date means that reporting the same file missing again does not
            // push the date forward.
            return before ? before : std::optional<DateTime>(context_->now());
        };
        if (isCopy) {
            const std::optional<ResourceCopy> copy =
                connection.selectOne<ResourceCopiesTable>(QStringLiteral("WHERE ") + ofFile, key);
            // Reporting the same move twice normally ends here, because the first call took the
            // row away from oldPath.
            if (!copy) return {};
            // The path is part of the copy's key: the row is written anew under the new path.
            connection.deleteWhere<ResourceCopiesTable>(ofFile, key);
            // The values come from the row read above, which is already deleted at this point. An
            // upsert also takes the place of a row that the item has under the new path, where a
            // plain insert would collide.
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
            // A main file's row is replaced directly, without the delete that a copy needs.
            connection.replace(
                row->copyWith({.path = newPath,
                               .missingSince = ChangeValue<DateTime>::fromOptional(missingMark(row->missingSince))}));
            // Found missing just now: phones learn of it.
            if (!moved && !row->missingSince) StoreResources::bumpItemVersion(connection, item.deviceId, item.assetId);
            // The split record holds the video's path as well. The filter names the item, since
            // only this item's row has changed; for a file that is not the split's video nothing
            // matches.
            connection.execute(
                QStringLiteral(
                    "UPDATE motion_photos SET video_path = ? WHERE device_id = ? AND asset_id = ? AND video_path = ?"),
                {newPath, item.deviceId, item.assetId, oldPath});
        }
        // Journalled in the same transaction as the new path, so the old file is not put up for
        // deletion unless its row has really been pointed elsewhere.
        return StoreDeletes::queueFileDeletes(connection, {oldPath});
    });
}

QCoro::Task<QStringList> StorePrivate::recordPrivateFileMove(ItemId item, bool isCopy, QString oldPath,
                                                             ResourceKind kind, bool moved, QString newPath) {
    return context_->run(JobKind::transaction, &StorePrivate::recordPrivateFileMove, item, isCopy, oldPath, kind, moved,
                         newPath);
}

QList<PrivateMove> StorePrivate::privateMoves(DatabaseConnection& connection) {
    return connection.select<PrivateMovesTable>(QStringLiteral("ORDER BY rowid"));
}

QCoro::Task<QList<PrivateMove>> StorePrivate::privateMoves() {
    return context_->run(JobKind::read, &StorePrivate::privateMoves);
}

int StorePrivate::privateMoveCount(DatabaseConnection& connection) {
    return int(connection.queryValue<qint64>(QStringLiteral("SELECT count(*) FROM private_moves")).value_or(0));
}

QCoro::Task<int> StorePrivate::privateMoveCount() {
    return context_->run(JobKind::read, &StorePrivate::privateMoveCount);
}

// Items whose outward move is still queued are included, which keeps
// removePrivateSpaceRecordIfEmpty from dropping the record while files are on their way out.
int StorePrivate::privateItemCount(DatabaseConnection& connection) {
    return int(connection.queryValue<qint64>(QStringLiteral("SELECT count(*) FROM private_items")).value_or(0));
}

QCoro::Task<int> StorePrivate::privateItemCount() {
    return context_->run(JobKind::read, &StorePrivate::privateItemCount);
}

// None and zero differ: none means that there is no record and nothing was done, zero that every
// given item was private already and only its move was queued.
std::optional<int> StorePrivate::addPrivateItemsIfSetUp(DatabaseConnection& connection, const QList<ItemId>& items,
                                                        const DateTime& addedAt) {
    return connection.transaction([&]() -> std::optional<int> {
        // Checked in the same transaction, so that the record cannot go between the check and the items.
        if (!readPrivateSpaceRecord(connection)) return std::nullopt;
        // addPrivateItems opens a transaction of its own inside this one, so the check and the
        // inserts depend on transactions being nestable.
        return addPrivateItems(connection, items, addedAt);
    });
}

QCoro::Task<std::optional<int>> StorePrivate::addPrivateItemsIfSetUp(QList<ItemId> items, DateTime addedAt) {
    return context_->run(JobKind::transaction, &StorePrivate::addPrivateItemsIfSetUp, items, addedAt);
}

// The counterpart of addPrivateItemsIfSetUp: the count and the removal share one transaction, so
// no item can become private between them. The result is also true when there was no record to
// delete.
bool StorePrivate::removePrivateSpaceRecordIfEmpty(DatabaseConnection& connection) {
    return connection.transaction([&] {
        // Private items without a record could never be opened again.
        if (privateItemCount(connection) > 0) return false;
        writePrivateSpaceRecord(connection, std::nullopt);
        return true;
    });
}

QCoro::Task<bool> StorePrivate::removePrivateSpaceRecordIfEmpty() {
    return context_->run(JobKind::transaction, &StorePrivate::removePrivateSpaceRecordIfEmpty);
}

// The record is passed through as plain text; nothing here looks inside it. Its mere presence is
// what addPrivateItemsIfSetUp takes as the sign that the space is set up.
std::optional<QString> StorePrivate::readPrivateSpaceRecord(DatabaseConnection& connection) {
    return readLibrarySetting(connection, kPrivateSpaceKey);
}

QCoro::Task<std::optional<QString>> StorePrivate::readPrivateSpaceRecord() {
    return context_->run(JobKind::read, &StorePrivate::readPrivateSpaceRecord);
}

void StorePrivate::writePrivateSpaceRecord(DatabaseConnection& connection, const std::optional<QString>& record) {
    writeLibrarySetting(connection, kPrivateSpaceKey, record);
}

QCoro::Task<void> StorePrivate::writePrivateSpaceRecord(std::optional<QString> record) {
    return context_->run(JobKind::write, &StorePrivate::writePrivateSpaceRecord, record);
}

}  // namespace tl
