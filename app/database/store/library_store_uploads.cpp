// Phone uploads, origins, pushes to phones and phone albums.

#include "app/core/app_log.h"
#include "app/core/utilities.h"
#include "app/database/store/library_store.h"
#include "app/database/store/store_sql.h"

namespace tl {

std::optional<UploadSession> LibraryStore::findPendingUpload(DatabaseConnection& connection,
                                                             const QString& uploadId) const {
    const auto row = connection.selectOne<PendingUploadsTable>(QStringLiteral("WHERE upload_id = ?"), {uploadId});
    if (!row) return std::nullopt;
    return UploadSession::fromRow(*row);
}

QCoro::Task<std::optional<UploadSession>> LibraryStore::findPendingUpload(QString uploadId) {
    return database_->read(
        [this, uploadId](DatabaseConnection& connection) { return findPendingUpload(connection, uploadId); });
}

QStringList LibraryStore::takeStaleUploads(DatabaseConnection& connection, const DateTime& cutoff) const {
    return connection.transaction([&] {
        QStringList ids;
        for (const PendingUpload& row :
             connection.select<PendingUploadsTable>(QStringLiteral("WHERE created_at < ?"), {cutoff}))
            ids << row.uploadId;
        connection.deleteWhere<PendingUploadsTable>(QStringLiteral("created_at < ?"), {cutoff});
        return ids;
    });
}

QCoro::Task<QStringList> LibraryStore::takeStaleUploads(DateTime cutoff) {
    return database_->transaction(
        [this, cutoff](DatabaseConnection& connection) { return takeStaleUploads(connection, cutoff); });
}

void LibraryStore::commitUpload(DatabaseConnection& connection, const UploadSession& session, const QString& path,
                                const QString& sha256, qint64 size) const {
    connection.transaction([&] {
        // Files of an undone split: the still and the extracted video, journalled once no row names them.
        QStringList splitFiles;
        if (session.kind == ResourceKind::photo && findMotionPhoto(connection, session.deviceId, session.assetId)) {
            // The phone sent the unsplit file again, so the split into still and video no longer holds.
            AppLog::info(QStringLiteral("library"), QStringLiteral("motion photo sent again whole"),
                         {{QStringLiteral("asset"), shortId(session.assetId)}});
            for (const LibraryResource& row : connection.select<LibraryResourcesTable>(
                     QStringLiteral("WHERE device_id = ? AND asset_id = ? AND kind IN (?, ?)"),
                     {session.deviceId, session.assetId, dbName(ResourceKind::photo),
                      dbName(ResourceKind::pairedVideo)}))
                splitFiles << row.path;
            dropMotionPairing(connection, session.deviceId, session.assetId);
        }
        connection.upsert(LibraryResourcesCompanion::insert({.deviceId = session.deviceId,
                                                             .assetId = session.assetId,
                                                             .kind = dbName(session.kind),
                                                             .modifiedAt = session.modifiedAt,
                                                             .takenAt = session.takenAt,
                                                             .mediaType = name(session.mediaType),
                                                             .path = path,
                                                             .size = size,
                                                             .sha256 = sha256,
                                                             .committedAt = now(),
                                                             .originalFilename = session.filename,
                                                             .missingSince = std::nullopt}));
        if (session.mediaType == MediaType::livePhoto) markLivePhoto(connection, session.deviceId, session.assetId);
        bumpItemVersion(connection, session.deviceId, session.assetId);
        connection.deleteWhere<PendingUploadsTable>(QStringLiteral("upload_id = ?"), {session.uploadId});
        if (!splitFiles.isEmpty()) queueFileDeletes(connection, splitFiles);
    });
}

QCoro::Task<void> LibraryStore::commitUpload(UploadSession session, QString path, QString sha256, qint64 size) {
    return database_->transaction([this, session, path, sha256, size](DatabaseConnection& connection) {
        commitUpload(connection, session, path, sha256, size);
    });
}

void LibraryStore::dropMotionPairing(DatabaseConnection& connection, const QString& deviceId,
                                     const QString& assetId) const {
    connection.deleteWhere<MotionPhotosTable>(kOfItem, {deviceId, assetId});
    connection.deleteWhere<LibraryResourcesTable>(QStringLiteral("device_id = ? AND asset_id = ? AND kind = ?"),
                                                  {deviceId, assetId, dbName(ResourceKind::pairedVideo)});
}

void LibraryStore::commitAsOrigin(DatabaseConnection& connection, const UploadSession& session,
                                  const ItemId& item) const {
    connection.transaction([&] {
        recordOrigin(connection, session.deviceId, session.assetId, item);
        connection.deleteWhere<PendingUploadsTable>(QStringLiteral("upload_id = ?"), {session.uploadId});
    });
}

QCoro::Task<void> LibraryStore::commitAsOrigin(UploadSession session, ItemId item) {
    return database_->transaction(
        [this, session, item](DatabaseConnection& connection) { commitAsOrigin(connection, session, item); });
}

void LibraryStore::recordOrigin(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                                const ItemId& item, const QStringList& sizes) const {
    connection.transaction([&] {
        // The phone holds the item now, so it need not be sent there.
        removePush(connection, deviceId, item);
        if (originOf(connection, deviceId, assetId) == item) {
            AppLog::info(QStringLiteral("library"), QStringLiteral("origin already recorded"),
                         {{QStringLiteral("device"), shortId(deviceId)}, {QStringLiteral("asset"), shortId(assetId)}});
            return;
        }
        // A phone asset points at one item at a time; a later record moves it.
        connection.upsert(
            OriginsCompanion::insert({.deviceId = deviceId,
                                      .assetId = assetId,
                                      .itemDeviceId = item.deviceId,
                                      .itemAssetId = item.assetId,
                                      .sizes = sizes.isEmpty() ? ChangeValue<QString>(std::nullopt)
                                                               : ChangeValue<QString>(sizes.join(QLatin1Char(',')))}));
        bumpItemVersion(connection, item.deviceId, item.assetId);
    });
}

QCoro::Task<void> LibraryStore::recordOrigin(QString deviceId, QString assetId, ItemId item, QStringList sizes) {
    return database_->transaction([this, deviceId, assetId, item, sizes](DatabaseConnection& connection) {
        recordOrigin(connection, deviceId, assetId, item, sizes);
    });
}

std::optional<ItemId> LibraryStore::originOf(DatabaseConnection& connection, const QString& deviceId,
                                             const QString& assetId) const {
    const auto row =
        connection.selectOne<OriginsTable>(QStringLiteral("WHERE device_id = ? AND asset_id = ?"), {deviceId, assetId});
    if (!row) return std::nullopt;
    return ItemId{row->itemDeviceId, row->itemAssetId};
}

QCoro::Task<std::optional<ItemId>> LibraryStore::originOf(QString deviceId, QString assetId) {
    return database_->read(
        [this, deviceId, assetId](DatabaseConnection& connection) { return originOf(connection, deviceId, assetId); });
}

int LibraryStore::removePush(DatabaseConnection& connection, const QString& deviceId, const ItemId& item) const {
    return connection.deleteWhere<PendingPushesTable>(
        QStringLiteral("device_id = ? AND item_device_id = ? AND item_asset_id = ?"),
        {deviceId, item.deviceId, item.assetId});
}

QCoro::Task<int> LibraryStore::removePush(QString deviceId, ItemId item) {
    return database_->write(
        [this, deviceId, item](DatabaseConnection& connection) { return removePush(connection, deviceId, item); });
}

int LibraryStore::queuePushes(DatabaseConnection& connection, const QStringList& targets,
                              const QList<ItemId>& items) const {
    return connection.transaction([&] {
        const DateTime queuedAt = now();
        int queued = 0;
        for (const ItemId& item : items) {
            if (isPrivate(connection, item.deviceId, item.assetId)) continue;
            QSet<QString> holders{item.deviceId};
            for (const Origin& origin : connection.select<OriginsTable>(
                     QStringLiteral("WHERE item_device_id = ? AND item_asset_id = ?"), {item.deviceId, item.assetId}))
                holders.insert(origin.deviceId);
            for (const QString& target : targets) {
                if (holders.contains(target)) continue;
                if (!connection
                         .select<PendingPushesTable>(
                             QStringLiteral("WHERE device_id = ? AND item_device_id = ? AND item_asset_id = ?"),
                             {target, item.deviceId, item.assetId})
                         .isEmpty())
                    continue;
                connection.insert(PendingPushesCompanion::insert({.deviceId = target,
                                                                  .itemDeviceId = item.deviceId,
                                                                  .itemAssetId = item.assetId,
                                                                  .createdAt = queuedAt}));
                ++queued;
            }
        }
        return queued;
    });
}

QCoro::Task<int> LibraryStore::queuePushes(QStringList targets, QList<ItemId> items) {
    return database_->transaction(
        [this, targets, items](DatabaseConnection& connection) { return queuePushes(connection, targets, items); });
}

QList<ItemId> LibraryStore::pushesFor(DatabaseConnection& connection, const QString& phoneId) const {
    QList<ItemId> items;
    connection.query(
        QStringLiteral("SELECT p.item_device_id, p.item_asset_id FROM pending_pushes p WHERE p.device_id = ? "
                       "AND NOT EXISTS (SELECT 1 FROM trashed_items t WHERE t.device_id = p.item_device_id AND "
                       "t.asset_id = p.item_asset_id) "
                       "AND NOT EXISTS (SELECT 1 FROM private_items v WHERE v.device_id = p.item_device_id AND "
                       "v.asset_id = p.item_asset_id) "
                       "AND EXISTS (SELECT 1 FROM library_resources r WHERE r.device_id = p.item_device_id "
                       "AND r.asset_id = p.item_asset_id AND r.missing_since IS NULL) "
                       "ORDER BY p.created_at, p.item_device_id, p.item_asset_id"),
        {phoneId}, [&](const ResultRow& row) {
            items.append({row.text(0), row.text(1)});
        });
    return items;
}

QCoro::Task<QList<ItemId>> LibraryStore::pushesFor(QString phoneId) {
    return database_->read([this, phoneId](DatabaseConnection& connection) { return pushesFor(connection, phoneId); });
}

QStringList LibraryStore::phoneAlbumsOf(DatabaseConnection& connection, const QString& deviceId,
                                        const QString& assetId) const {
    QStringList folders;
    for (const AssetAlbum& row :
         connection.select<AssetAlbumsTable>(QStringLiteral("WHERE ") + kOfItem, {deviceId, assetId}))
        folders << row.folder;
    return folders;
}

QCoro::Task<QStringList> LibraryStore::phoneAlbumsOf(QString deviceId, QString assetId) {
    return database_->read([this, deviceId, assetId](DatabaseConnection& connection) {
        return phoneAlbumsOf(connection, deviceId, assetId);
    });
}

void LibraryStore::addAssetAlbums(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                                  const QStringList& folders) const {
    connection.transaction([&] {
        for (const QString& folder : folders)
            connection.insertOrIgnore(
                AssetAlbumsCompanion::insert({.deviceId = deviceId, .assetId = assetId, .folder = folder}));
    });
}

QCoro::Task<void> LibraryStore::addAssetAlbums(QString deviceId, QString assetId, QStringList folders) {
    return database_->transaction([this, deviceId, assetId, folders](DatabaseConnection& connection) {
        addAssetAlbums(connection, deviceId, assetId, folders);
    });
}

QStringList LibraryStore::setPhoneAlbums(DatabaseConnection& connection, const QString& deviceId,
                                         const QString& assetId, const QStringList& folders) const {
    return connection.transaction([&] {
        const QStringList current = phoneAlbumsOf(connection, deviceId, assetId);
        const QSet<QString> wanted(folders.begin(), folders.end());
        QStringList removed;
        for (const QString& folder : current)
            if (!wanted.contains(folder)) removed << folder;
        if (!removed.isEmpty()) {
            // One bound parameter per folder: the folder names come from the phone.
            SqlArgs args{deviceId, assetId};
            QStringList marks;
            for (const QString& folder : removed) {
                args.emplace_back(folder);
                marks << QStringLiteral("?");
            }
            connection.deleteWhere<AssetAlbumsTable>(QStringLiteral("device_id = ? AND asset_id = ? AND folder IN (") +
                                                         marks.join(QLatin1String(", ")) + QLatin1Char(')'),
                                                     args);
        }
        QStringList added;
        for (const QString& folder : folders)
            if (!current.contains(folder) && !added.contains(folder)) added << folder;
        addAssetAlbums(connection, deviceId, assetId, added);
        return removed;
    });
}

QCoro::Task<QStringList> LibraryStore::setPhoneAlbums(QString deviceId, QString assetId, QStringList folders) {
    return database_->transaction([this, deviceId, assetId, folders](DatabaseConnection& connection) {
        return setPhoneAlbums(connection, deviceId, assetId, folders);
    });
}

}  // namespace tl
