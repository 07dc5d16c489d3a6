// Phone uploads, origins, pushes to phones and phone albums.

#include "app/database/store/library_store_uploads.h"

#include "app/core/app_log.h"
#include "app/core/thread_pool.h"
#include "app/core/utilities.h"
#include "app/database/library_tables.h"
#include "app/database/store/library_store_deletes.h"
#include "app/database/store/library_store_motion.h"
#include "app/database/store/library_store_private.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/library_path.h"
#include "app/database/store/store_sql.h"

#include <QDir>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace tl {
namespace {

// Marks the file of an upload in the incoming folder; uploadPartFile puts it after the upload id.
const QString kPartSuffix = QStringLiteral(".part");

// The pattern is anchored at both ends, so one foreign character anywhere rejects the whole id:
// "ab12" passes, while "ab/12", "ab.12", an empty string and 65 letters do not. That keeps
// separators and dots out of the file name built from the id.
bool isUploadId(const QString& text) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{1,64}")));
    return pattern.match(text).hasMatch();
}

}  // namespace

// The id is checked before it becomes part of a path, so the result lies directly in the incoming
// folder: the id a1 gives the file name a1.part. Only the path is built; whether a file is there
// is for the caller to find out.
std::optional<QString> uploadPartFile(const QString& root, const QString& uploadId) {
    if (!isUploadId(uploadId)) return std::nullopt;
    return QDir(incomingFolderOf(root)).filePath(uploadId + kPartSuffix);
}

// Rebuilds the session from its pending row, the way back from recordPendingUpload, which writes
// the row with toRow. An unknown id is no error and gives an empty optional.
std::optional<UploadSession> StoreUploads::findPendingUpload(DatabaseConnection& connection, const QString& uploadId) {
    const auto row = connection.selectOne<PendingUploadsTable>(QStringLiteral("WHERE upload_id = ?"), {uploadId});
    if (!row) return std::nullopt;
    return UploadSession::fromRow(*row);
}

// Hands the overload that takes a connection to the context as a read job. The arguments come by
// value, as in the other Task overloads, so the job does not depend on references of the caller.
QCoro::Task<std::optional<UploadSession>> StoreUploads::findPendingUpload(QString uploadId) {
    return context_->run(JobKind::read, &StoreUploads::findPendingUpload, uploadId);
}

// Select and delete share one transaction, so no row can slip in between that is deleted without
// its id being given back.
QStringList StoreUploads::takeStaleUploads(DatabaseConnection& connection, const DateTime& cutoff) {
    return connection.transaction([&] {
        QStringList ids;
        for (const PendingUpload& row :
             connection.select<PendingUploadsTable>(QStringLiteral("WHERE created_at < ?"), {cutoff}))
            ids << row.uploadId;
        // Must stay the same condition as in the select above. The comparison is strict, so a row
        // created exactly at the cutoff is neither listed nor deleted.
        connection.deleteWhere<PendingUploadsTable>(QStringLiteral("created_at < ?"), {cutoff});
        return ids;
    });
}

QCoro::Task<QStringList> StoreUploads::takeStaleUploads(DateTime cutoff) {
    return context_->run(JobKind::transaction, &StoreUploads::takeStaleUploads, cutoff);
}

// The library row and the end of the pending row stand or fall together: if recording fails, the
// pending row is still there for another try. recordUploadedFile opens its own transaction inside
// this one.
void StoreUploads::commitUpload(DatabaseConnection& connection, const UploadSession& session, const QString& path,
                                const QString& sha256, qint64 size) const {
    connection.transaction([&] {
        recordUploadedFile(connection, session, path, sha256, size);
        deletePendingUpload(connection, session.uploadId);
    });
}

// Writes everything a received file changes in the rows and leaves the pending row alone;
// commitUpload and recordUploadedFileAndSettle add the deletes of pending rows. It is not static
// because the commit time comes from the context's clock.
void StoreUploads::recordUploadedFile(DatabaseConnection& connection, const UploadSession& session,
                                      const QString& path, const QString& sha256, qint64 size) const {
    connection.transaction([&] {
        // Files of an undone split: the still and the extracted video, journalled once no row names them.
        QStringList splitFiles;
        // Only a file of the photo kind can bring the unsplit original back; a video or another
        // kind for the same asset leaves the split as it is.
        if (session.kind == ResourceKind::photo &&
            StoreMotion::findMotionPhoto(connection, session.deviceId, session.assetId)) {
            // The phone sent the unsplit file again, so the split into still and video no longer holds.
            AppLog::info(QStringLiteral("library"), QStringLiteral("motion photo sent again whole"),
                         {{QStringLiteral("asset"), shortId(session.assetId)}});
            // The paths have to be read now: dropMotionPairing deletes the video's row and the
            // upsert below puts the new path into the photo's row, after which the old names could
            // no longer be found.
            for (const LibraryResource& row : connection.select<LibraryResourcesTable>(
                     QStringLiteral("WHERE device_id = ? AND asset_id = ? AND kind IN (?, ?)"),
                     {session.deviceId, session.assetId, dbName(ResourceKind::photo),
                      dbName(ResourceKind::pairedVideo)}))
                splitFiles << row.path;
            // Takes out the pairing and the video row but not the photo row, which the upsert
            // below takes over.
            dropMotionPairing(connection, session.deviceId, session.assetId);
        }
        // An empty missingSince makes the file count as present, also when the row was marked
        // missing before. Path, size and hash are those handed in for the received file, while the
        // times, the media type and the original name come from the session.
        connection.upsert(LibraryResourcesCompanion::insert({.deviceId = session.deviceId,
                                                             .assetId = session.assetId,
                                                             .kind = dbName(session.kind),
                                                             .modifiedAt = session.modifiedAt,
                                                             .takenAt = session.takenAt,
                                                             .mediaType = name(session.mediaType),
                                                             .path = path,
                                                             .size = size,
                                                             .sha256 = sha256,
                                                             .committedAt = context_->now(),
                                                             .originalFilename = session.filename,
                                                             .missingSince = std::nullopt}));
        // Goes by the media type and not by the kind, so either file of a live photo leads here,
        // whichever arrives first.
        if (session.mediaType == MediaType::livePhoto)
            StoreResources::markLivePhoto(connection, session.deviceId, session.assetId);
        // Bumped in the same transaction as the rows, so that the new version and the new content
        // become visible together.
        StoreResources::bumpItemVersion(connection, session.deviceId, session.assetId);
        // Comes last because it matters which paths are still named by a row. If the new file has
        // the same path as the old still, the upserted row names it by now, and only the extracted
        // video is left without a row.
        if (!splitFiles.isEmpty()) StoreDeletes::queueFileDeletes(connection, splitFiles);
    });
}

// Settles the earlier uploads in the transaction that records the new file. The session's own id
// is not added to the list, so its pending row survives unless the caller names it; an id without
// a pending row deletes nothing.
void StoreUploads::recordUploadedFileAndSettle(DatabaseConnection& connection, const UploadSession& session,
                                               const QString& path, const QString& sha256, qint64 size,
                                               const QStringList& placedUploads) const {
    connection.transaction([&] {
        recordUploadedFile(connection, session, path, sha256, size);
        for (const QString& uploadId : placedUploads) deletePendingUpload(connection, uploadId);
    });
}

QCoro::Task<void> StoreUploads::recordUploadedFile(UploadSession session, QString path, QString sha256, qint64 size,
                                                   QStringList placedUploads) {
    return context_->run(JobKind::transaction, &StoreUploads::recordUploadedFileAndSettle, session, path, sha256, size,
                         placedUploads);
}

// The path is part of the condition so that only the row written for this very file goes. If
// another upload has put a different path into the item's row of that kind meanwhile, nothing
// matches and that row stays.
void StoreUploads::withdrawUploadedFile(DatabaseConnection& connection, const UploadSession& session,
                                        const QString& path) {
    connection.transaction([&] {
        const int deleted = connection.deleteWhere<LibraryResourcesTable>(
            QStringLiteral("device_id = ? AND asset_id = ? AND kind = ? AND path = ?"),
            {session.deviceId, session.assetId, dbName(session.kind), path});
        // A call that found nothing to delete has not changed the item, so repeating the
        // withdrawal does not raise the version again.
        if (deleted > 0) StoreResources::bumpItemVersion(connection, session.deviceId, session.assetId);
    });
}

QCoro::Task<void> StoreUploads::withdrawUploadedFile(UploadSession session, QString path) {
    return context_->run(JobKind::transaction, &StoreUploads::withdrawUploadedFile, session, path);
}

// Gives the number of rows deleted, 0 for an id without a pending row. Being a single statement,
// it needs no transaction of its own and the Task overload runs it as a plain write.
int StoreUploads::deletePendingUpload(DatabaseConnection& connection, const QString& uploadId) {
    return connection.deleteWhere<PendingUploadsTable>(QStringLiteral("upload_id = ?"), {uploadId});
}

QCoro::Task<int> StoreUploads::deletePendingUpload(QString uploadId) {
    return context_->run(JobKind::write, &StoreUploads::deletePendingUpload, uploadId);
}

QCoro::Task<void> StoreUploads::commitUpload(UploadSession session, QString path, QString sha256, qint64 size) {
    return context_->run(JobKind::transaction, &StoreUploads::commitUpload, session, path, sha256, size);
}

// Passes the arguments on to commitUpload and hands back its task, so both ways of committing
// write the same rows and a change to commitUpload holds for adopted files too.
QCoro::Task<void> StoreUploads::adoptUncommittedUpload(UploadSession session, QString path, QString sha256,
                                                       qint64 size) {
    return commitUpload(std::move(session), std::move(path), std::move(sha256), size);
}

// Touches rows only. The video's path must be read before the call, and queueing its file for
// deletion and bumping the version are left to the caller. The two deletes are not tied together
// here, so call it inside a transaction, as recordUploadedFile does.
void StoreUploads::dropMotionPairing(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) {
    connection.deleteWhere<MotionPhotosTable>(kOfItem, {deviceId, assetId});
    connection.deleteWhere<LibraryResourcesTable>(QStringLiteral("device_id = ? AND asset_id = ? AND kind = ?"),
                                                  {deviceId, assetId, dbName(ResourceKind::pairedVideo)});
}

// The session names the phone's asset, `item` the library's item it is a copy of. No file row is
// written and no sizes are passed on. The pending row goes even when recordOrigin finds the origin
// already there.
void StoreUploads::commitAsOrigin(DatabaseConnection& connection, const UploadSession& session, const ItemId& item) {
    connection.transaction([&] {
        recordOrigin(connection, session.deviceId, session.assetId, item);
        deletePendingUpload(connection, session.uploadId);
    });
}

QCoro::Task<void> StoreUploads::commitAsOrigin(UploadSession session, ItemId item) {
    return context_->run(JobKind::transaction, &StoreUploads::commitAsOrigin, session, item);
}

// `deviceId` and `assetId` name the phone's asset and `item` the library's item; mixing them up
// would turn the relation round. Sizes are kept as one text, so "10" and "20" become "10,20".
void StoreUploads::recordOrigin(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                                const ItemId& item, const QStringList& sizes) {
    connection.transaction([&] {
        // The phone holds the item now, so it need not be sent there.
        removePush(connection, deviceId, item);
        // An asset without an origin gives an empty optional, which equals no item, so it goes on
        // to the upsert. A repeat leaves the row, its sizes included, as it is and does not bump
        // the version; the push was removed before this test, so that happens either way.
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
        // The version belongs to the library's item and not to the phone's asset, since it is the
        // item whose set of holders has changed.
        StoreResources::bumpItemVersion(connection, item.deviceId, item.assetId);
    });
}

QCoro::Task<void> StoreUploads::recordOrigin(QString deviceId, QString assetId, ItemId item, QStringList sizes) {
    return context_->run(JobKind::transaction, &StoreUploads::recordOrigin, deviceId, assetId, item, sizes);
}

// Looks up by the phone's asset and builds the result from the item columns, which name the
// library's item. An empty result means that no origin is recorded for the asset.
std::optional<ItemId> StoreUploads::originOf(DatabaseConnection& connection, const QString& deviceId,
                                             const QString& assetId) {
    const auto row =
        connection.selectOne<OriginsTable>(QStringLiteral("WHERE device_id = ? AND asset_id = ?"), {deviceId, assetId});
    if (!row) return std::nullopt;
    return ItemId{row->itemDeviceId, row->itemAssetId};
}

QCoro::Task<std::optional<ItemId>> StoreUploads::originOf(QString deviceId, QString assetId) {
    return context_->run(JobKind::read, &StoreUploads::originOf, deviceId, assetId);
}

// The condition names the phone and both halves of the item id, so pushes of the same item to
// other phones stay queued. Gives 0 when nothing was queued.
int StoreUploads::removePush(DatabaseConnection& connection, const QString& deviceId, const ItemId& item) {
    return connection.deleteWhere<PendingPushesTable>(
        QStringLiteral("device_id = ? AND item_device_id = ? AND item_asset_id = ?"),
        {deviceId, item.deviceId, item.assetId});
}

QCoro::Task<int> StoreUploads::removePush(QString deviceId, ItemId item) {
    return context_->run(JobKind::write, &StoreUploads::removePush, deviceId, item);
}

// Checks and inserts run in one transaction, so what was found about holders and queued rows still
// holds when a row is written. Calling it again with the same arguments queues nothing new and
// gives 0.
int StoreUploads::queuePushes(DatabaseConnection& connection, const QStringList& targets,
                              const QList<ItemId>& items) const {
    return connection.transaction([&] {
        // Read once, so the rows of one call share a creation time; pushesFor then orders them by
        // item id.
        const DateTime queuedAt = context_->now();
        int queued = 0;
        for (const ItemId& item : items) {
            // Private items are not queued at all. pushesFor tests again, because an item can
            // become private after it was queued.
            if (StorePrivate::isPrivate(connection, item.deviceId, item.assetId)) continue;
            // The item's own device holds it without an origins row, so it goes in first. For an
            // item of phone A with an origin on B, the targets A, B and C leave only C.
            QSet<QString> holders{item.deviceId};
            for (const Origin& origin : connection.select<OriginsTable>(
                     QStringLiteral("WHERE item_device_id = ? AND item_asset_id = ?"), {item.deviceId, item.assetId}))
                holders.insert(origin.deviceId);
            for (const QString& target : targets) {
                if (holders.contains(target)) continue;
                // Asked afresh for each target, so it also sees rows inserted earlier in this
                // call: with C named twice, the second pass finds the first one's row and the
                // count stays 1.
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

QCoro::Task<int> StoreUploads::queuePushes(QStringList targets, QList<ItemId> items) {
    return context_->run(JobKind::transaction, &StoreUploads::queuePushes, targets, items);
}

// Filters without deleting: a push whose item is trashed, private or without a present file stays
// queued and is given again once that no longer holds. The file test is an EXISTS and not a join,
// so an item with two present files appears once.
QList<ItemId> StoreUploads::pushesFor(DatabaseConnection& connection, const QString& phoneId) {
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

QCoro::Task<QList<ItemId>> StoreUploads::pushesFor(QString phoneId) {
    return context_->run(JobKind::read, &StoreUploads::pushesFor, phoneId);
}

// kOfItem is a bare condition, hence the WHERE put before it here, while deleteWhere takes it as
// it is. No order is asked for, so callers must not rely on one.
QStringList StoreUploads::phoneAlbumsOf(DatabaseConnection& connection, const QString& deviceId,
                                        const QString& assetId) {
    QStringList folders;
    for (const AssetAlbum& row :
         connection.select<AssetAlbumsTable>(QStringLiteral("WHERE ") + kOfItem, {deviceId, assetId}))
        folders << row.folder;
    return folders;
}

QCoro::Task<QStringList> StoreUploads::phoneAlbumsOf(QString deviceId, QString assetId) {
    return context_->run(JobKind::read, &StoreUploads::phoneAlbumsOf, deviceId, assetId);
}

// Only ever adds: a folder already recorded for the asset is passed over, and folders not in the
// list stay. setPhoneAlbums is the one that also removes.
void StoreUploads::addAssetAlbums(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                                  const QStringList& folders) {
    connection.transaction([&] {
        for (const QString& folder : folders)
            connection.insertOrIgnore(
                AssetAlbumsCompanion::insert({.deviceId = deviceId, .assetId = assetId, .folder = folder}));
    });
}

QCoro::Task<void> StoreUploads::addAssetAlbums(QString deviceId, QString assetId, QStringList folders) {
    return context_->run(JobKind::transaction, &StoreUploads::addAssetAlbums, deviceId, assetId, folders);
}

// Works by difference, so unchanged folders keep their rows. With Camera and Trips recorded and
// Trips and Pets wanted, Camera is deleted, Pets is inserted and the result is Camera alone. An
// empty `folders` removes all of them.
QStringList StoreUploads::setPhoneAlbums(DatabaseConnection& connection, const QString& deviceId,
                                         const QString& assetId, const QStringList& folders) {
    return connection.transaction([&] {
        const QStringList current = phoneAlbumsOf(connection, deviceId, assetId);
        const QSet<QString> wanted(folders.begin(), folders.end());
        QStringList removed;
        for (const QString& folder : current)
            if (!wanted.contains(folder)) removed << folder;
        // Skipped when nothing goes, so the IN list below has at least one mark.
        if (!removed.isEmpty()) {
            // One bound parameter per folder: the folder names come from the phone.
            SqlArgs args{deviceId, assetId};
            QStringList marks;
            // Marks and arguments must grow in step, behind the device and asset ids that are
            // already in `args`: two folders give "?, ?" and four arguments.
            for (const QString& folder : removed) {
                args.emplace_back(folder);
                marks << QStringLiteral("?");
            }
            connection.deleteWhere<AssetAlbumsTable>(QStringLiteral("device_id = ? AND asset_id = ? AND folder IN (") +
                                                         marks.join(QLatin1String(", ")) + QLatin1Char(')'),
                                                     args);
        }
        QStringList added;
        // `current` was read before the delete, so it still tells kept folders from new ones. The
        // second test lets a folder named twice in the input through only once.
        for (const QString& folder : folders)
            if (!current.contains(folder) && !added.contains(folder)) added << folder;
        addAssetAlbums(connection, deviceId, assetId, added);
        return removed;
    });
}

QCoro::Task<QStringList> StoreUploads::setPhoneAlbums(QString deviceId, QString assetId, QStringList folders) {
    return context_->run(JobKind::transaction, &StoreUploads::setPhoneAlbums, deviceId, assetId, folders);
}

// Both halves need the same asset, so its ids are bound twice. The second half goes through
// origins to the item the asset is a copy of, which covers a phone's copy whose library item was
// trashed. A query without a value counts as not removed.
bool StoreUploads::isRemovedAsset(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) {
    return connection
               .queryValue<qint64>(
                   QStringLiteral("SELECT EXISTS (SELECT 1 FROM trashed_items WHERE device_id = ? AND asset_id = ?) "
                                  "OR EXISTS (SELECT 1 FROM origins o JOIN trashed_items t ON t.device_id = "
                                  "o.item_device_id AND t.asset_id = o.item_asset_id WHERE o.device_id = ? AND "
                                  "o.asset_id = ?)"),
                   {deviceId, assetId, deviceId, assetId})
               .value_or(0) != 0;
}

// takeStaleUploads goes by the creation time, so recording an upload again with a later time also
// keeps it from going stale.
void StoreUploads::recordPendingUpload(DatabaseConnection& connection, const UploadSession& session,
                                       const DateTime& createdAt) {
    connection.upsert(session.toRow(createdAt));
}

// Looks each id up on its own, so the length of the list does not affect the number of bound
// parameters. Unknown ids are left out, and repeated ones collapse in the set.
QSet<QString> StoreUploads::pendingUploadIds(DatabaseConnection& connection, const QStringList& uploadIds) {
    QSet<QString> known;
    for (const QString& id : uploadIds)
        if (connection.selectOne<PendingUploadsTable>(QStringLiteral("WHERE upload_id = ?"), {id})) known.insert(id);
    return known;
}

QCoro::Task<QSet<QString>> StoreUploads::pendingUploadIds(QStringList uploadIds) {
    return context_->run(JobKind::read, &StoreUploads::pendingUploadIds, uploadIds);
}

}  // namespace tl
