// Motion-photo rows.

#include "app/database/store/library_store_motion.h"

#include "app/database/library_tables.h"
#include "app/database/store/file_lookups.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_private.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/store_sql.h"

#include <algorithm>
#include <utility>

namespace tl {

// Matches on device id and asset id whatever the stage, so a row counts as found from the moment
// `recordMotionPhoto` inserts it until `deleteMotionPhoto` removes it. `splittablePhoto` and
// `recordMotionPhoto` rely on this to refuse an item that already has a row.
std::optional<MotionPhoto> StoreMotion::findMotionPhoto(DatabaseConnection& connection, const QString& deviceId,
                                                        const QString& assetId) {
    return connection.selectOne<MotionPhotosTable>(QStringLiteral("WHERE ") + kOfItem, {deviceId, assetId});
}

// The overloads without a connection hand their namesake to `context_->run`. The job kind follows
// the body: `read` for plain selects, `write` for a single statement, `transaction` where the body
// opens `connection.transaction` itself. Keep the two in step when a body changes.
QCoro::Task<std::optional<MotionPhoto>> StoreMotion::findMotionPhoto(QString deviceId, QString assetId) {
    return context_->run(JobKind::read, &StoreMotion::findMotionPhoto, deviceId, assetId);
}

// Selects by "not done" rather than by listing stages, so a row that `recordMotionSplit` has moved
// to `copies` is still returned, as is one in any other stage before `done`.
QList<MotionPhoto> StoreMotion::unfinishedMotionPhotos(DatabaseConnection& connection) {
    return connection.select<MotionPhotosTable>(QStringLiteral("WHERE NOT (stage = ?)"), {name(MotionStage::done)});
}

QCoro::Task<QList<MotionPhoto>> StoreMotion::unfinishedMotionPhotos() {
    return context_->run(JobKind::read, &StoreMotion::unfinishedMotionPhotos);
}

// Writes the stage column alone and takes only the key from `row`. The caller's `row` keeps its
// old stage value, and the order of stages is not checked here.
int StoreMotion::setMotionStage(DatabaseConnection& connection, const MotionPhoto& row, MotionStage stage) {
    return connection.update(MotionPhotosCompanion{.stage = name(stage)}, kOfItem, {row.deviceId, row.assetId});
}

QCoro::Task<int> StoreMotion::setMotionStage(MotionPhoto row, MotionStage stage) {
    return context_->run(JobKind::write, &StoreMotion::setMotionStage, row, stage);
}

int StoreMotion::markMotionDone(DatabaseConnection& connection, const MotionPhoto& row) {
    return setMotionStage(connection, row, MotionStage::done);
}

QCoro::Task<int> StoreMotion::markMotionDone(MotionPhoto row) {
    return context_->run(JobKind::write, &StoreMotion::markMotionDone, row);
}

// Removes the row in whatever stage it is and touches neither the resource rows nor the copies.
// Afterwards `findMotionPhoto` finds nothing, so the item can pass the first test of
// `splittablePhoto` again.
int StoreMotion::deleteMotionPhoto(DatabaseConnection& connection, const MotionPhoto& row) {
    return connection.deleteWhere<MotionPhotosTable>(kOfItem, {row.deviceId, row.assetId});
}

QCoro::Task<int> StoreMotion::deleteMotionPhoto(MotionPhoto row) {
    return context_->run(JobKind::write, &StoreMotion::deleteMotionPhoto, row);
}

// Returns the item's photo row if the item may be split, otherwise none. The answer is only a
// snapshot: `recordMotionPhoto` compares the path and hash again before it stores anything,
// because the item can change in between.
std::optional<LibraryResource> StoreMotion::splittablePhoto(DatabaseConnection& connection, const QString& deviceId,
                                                            const QString& assetId) {
    if (findMotionPhoto(connection, deviceId, assetId)) return std::nullopt;
    if (StorePrivate::isPrivateMovePending(connection, deviceId, assetId)) return std::nullopt;
    // Rows marked missing are left out here, so a missing paired video does not stop a split,
    // while a missing photo does.
    const QList<LibraryResource> rows = connection.select<LibraryResourcesTable>(
        QStringLiteral("WHERE device_id = ? AND asset_id = ? AND missing_since IS NULL"), {deviceId, assetId});
    const QString photoKind = dbName(ResourceKind::photo);
    const auto photo =
        std::find_if(rows.begin(), rows.end(), [&](const LibraryResource& row) { return row.kind == photoKind; });
    // `recordMotionSplit` changes the photo's media type to live photo, so an item already split
    // fails this test even after its motion row is deleted.
    if (photo == rows.end() || photo->mediaType != name(MediaType::photo)) return std::nullopt;
    const QString alternateKind = dbName(ResourceKind::alternatePhoto);
    // A present row of any other kind rules the item out. For example, photo plus alternate photo
    // passes, but photo plus paired video fails, since the split would write its own paired-video
    // row over that one.
    if (!std::all_of(rows.begin(), rows.end(),
                     [&](const LibraryResource& row) { return row.kind == photoKind || row.kind == alternateKind; }))
        return std::nullopt;
    static const QStringList splittable{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".heic"),
                                        QStringLiteral(".heif"), QStringLiteral(".avif")};
    // Lower-casing makes the test ignore letter case: a path ending in `IMG_1.JPG` is compared as
    // `.jpg` and passes.
    if (!splittable.contains(extensionOf(lastSegment(photo->path)).toLower())) return std::nullopt;
    // The split rewrites the file, so no other row or copy may name it.
    if (FileLookups::rowsNaming(connection, photo->path) > 1) return std::nullopt;
    return *photo;
}

QCoro::Task<std::optional<LibraryResource>> StoreMotion::splittablePhoto(QString deviceId, QString assetId) {
    return context_->run(JobKind::read, &StoreMotion::splittablePhoto, deviceId, assetId);
}

// Returns false, with nothing inserted, when any check fails. The checks share one transaction
// with the insert, so the state they saw is the state the row is added to.
bool StoreMotion::recordMotionPhoto(DatabaseConnection& connection, const LibraryResource& photo,
                                    const MotionPhotosCompanion& motionPhoto) {
    return connection.transaction([&] {
        const auto current = connection.selectOne<LibraryResourcesTable>(
            QStringLiteral("WHERE ") + kOfItemKind, {photo.deviceId, photo.assetId, dbName(ResourceKind::photo)});
        // `motionPhoto` describes the content that `photo` had when it was read. If the row has
        // since gone, moved or received another hash, those details no longer fit.
        if (!current || current->path != photo.path || current->sha256 != photo.sha256) return false;
        if (findMotionPhoto(connection, photo.deviceId, photo.assetId)) return false;
        // The private-space mover renames the item's files; a split must not race it.
        if (StorePrivate::isPrivateMovePending(connection, photo.deviceId, photo.assetId)) return false;
        // The video's path must be new to the library, because `recordMotionSplit` later stores it
        // as the path of the paired-video row.
        if (StoreResources::isPathKnown(connection, motionPhoto.videoPath.value().value_or(QString()))) return false;
        connection.insert(motionPhoto);
        return true;
    });
}

QCoro::Task<bool> StoreMotion::recordMotionPhoto(LibraryResource photo, MotionPhotosCompanion motionPhoto) {
    return context_->run(JobKind::transaction, &StoreMotion::recordMotionPhoto, photo, motionPhoto);
}

// Turns the single photo row into a still and a paired video. It is not static because the commit
// time comes from `context_`.
void StoreMotion::recordMotionSplit(DatabaseConnection& connection, const MotionPhoto& row) const {
    connection.transaction([&] {
        const SqlArgs photoKey{row.deviceId, row.assetId, dbName(ResourceKind::photo)};
        const auto photo =
            connection.selectOne<LibraryResourcesTable>(QStringLiteral("WHERE ") + kOfItemKind, photoKey);
        // Thrown before the first write, so neither the stage nor any resource row has been
        // changed at this point.
        if (!photo) throw StateError("The split motion photo has no photo row");
        // An empty file name counts as none, so the video never gets a name that is only an extension.
        const QString displayName =
            photo->originalFilename.value_or(QString()).isEmpty() ? lastSegment(photo->path) : *photo->originalFilename;
        const QString livePhoto = name(MediaType::livePhoto);
        // The path is left alone because the still stays in the photo's file; only its type, size
        // and hash differ. `photo` was read before this update and still supplies the dates and
        // name below.
        connection.update(
            LibraryResourcesCompanion{.mediaType = livePhoto, .size = row.stillSize, .sha256 = row.stillSha256},
            kOfItemKind, photoKey);
        StoreResources::markLivePhoto(connection, row.deviceId, row.assetId);
        // An upsert, since a missing paired-video row may already exist; clearing `missingSince`
        // makes it present again. The name joins the photo's stem to the video's extension:
        // `Beach.HEIC` with a video at `2024/IMG_7.mp4` gives `Beach.mp4`.
        connection.upsert(LibraryResourcesCompanion::insert(
            {.deviceId = row.deviceId,
             .assetId = row.assetId,
             .kind = dbName(ResourceKind::pairedVideo),
             .modifiedAt = photo->modifiedAt,
             .takenAt = photo->takenAt,
             .mediaType = livePhoto,
             .path = row.videoPath,
             .size = row.videoSize,
             .sha256 = row.videoSha256,
             .committedAt = context_->now(),
             .originalFilename = withoutExtension(displayName) + extensionOf(lastSegment(row.videoPath)),
             .missingSince = std::nullopt}));
        // Not `done` yet: the copies still hold the unsplit content, so `unfinishedMotionPhotos`
        // must keep returning the row until `markMotionDone`.
        setMotionStage(connection, row, MotionStage::copies);
        // Phones read changes by version, so without a new one they would not learn of the split.
        StoreResources::bumpItemVersion(connection, row.deviceId, row.assetId);
    });
}

QCoro::Task<void> StoreMotion::recordMotionSplit(MotionPhoto row) {
    return context_->run(JobKind::transaction, &StoreMotion::recordMotionSplit, row);
}

// Handles one copy per call and leaves the stage alone; `markMotionDone` is a separate step for
// after the last copy. Both rows change in one transaction, so a copy is not recorded as a still
// without its video.
void StoreMotion::recordSplitCopy(DatabaseConnection& connection, const MotionPhoto& row, const ResourceCopy& copy,
                                  const QString& videoCopyPath) {
    connection.transaction([&] {
        // The path is part of the match because an item can have several copies of the same kind,
        // and only this one has been split.
        connection.update(ResourceCopiesCompanion{.size = row.stillSize, .sha256 = row.stillSha256},
                          QStringLiteral("device_id = ? AND asset_id = ? AND kind = ? AND path = ?"),
                          {copy.deviceId, copy.assetId, copy.kind, copy.path});
        connection.upsert(ResourceCopiesCompanion::insert({.deviceId = row.deviceId,
                                                           .assetId = row.assetId,
                                                           .kind = dbName(ResourceKind::pairedVideo),
                                                           .path = videoCopyPath,
                                                           .size = row.videoSize,
                                                           .sha256 = row.videoSha256,
                                                           .missingSince = std::nullopt}));
    });
}

QCoro::Task<void> StoreMotion::recordSplitCopy(MotionPhoto row, ResourceCopy copy, QString videoCopyPath) {
    return context_->run(JobKind::transaction, &StoreMotion::recordSplitCopy, row, copy, videoCopyPath);
}

// Pages by row id, with `cursor` excluded: if a page ends at row number 840, passing 840 continues
// with the next higher one. Photos that become live photos between calls drop out without shifting
// later pages, as an offset would. An empty page means the end.
QList<NumberedResource> StoreMotion::photoPage(DatabaseConnection& connection, qint64 cursor) {
    QList<NumberedResource> page;
    const QString photo = dbName(ResourceKind::photo);
    connection.query(QStringLiteral("SELECT rowid AS row_number, * FROM library_resources WHERE kind = ? AND "
                                    "media_type = ? AND missing_since IS NULL AND rowid > ? ORDER BY rowid LIMIT ?"),
                     {photo, name(MediaType::photo), cursor, qint64(kPhotoPageSize)}, [&](const ResultRow& row) {
                         page.append({row.get<qint64>(QStringLiteral("row_number")), LibraryResourcesTable::map(row)});
                     });
    return page;
}

QCoro::Task<QList<NumberedResource>> StoreMotion::photoPage(qint64 cursor) {
    return context_->run(JobKind::read, &StoreMotion::photoPage, cursor);
}

// Finds finished items with a present copy that still has the hash from before the split.
// `recordSplitCopy` replaces that hash, so a match is a copy it has not updated.
QList<MotionPhoto> StoreMotion::doneMotionPhotosWithOriginal(DatabaseConnection& connection) {
    return connection.transaction([&] {
        QList<ItemId> items;
        // `DISTINCT` is needed because the join yields one row per matching copy: an item with two
        // such copies would otherwise be returned twice.
        connection.query(QStringLiteral("SELECT DISTINCT m.device_id, m.asset_id FROM motion_photos m "
                                        "JOIN resource_copies c ON c.device_id = m.device_id AND c.asset_id = "
                                        "m.asset_id AND c.sha256 = m.original_sha256 "
                                        "WHERE m.stage = ? AND c.missing_since IS NULL"),
                         {name(MotionStage::done)}, [&](const ResultRow& row) {
                             items.append({row.text(0), row.text(1)});
                         });
        QList<MotionPhoto> rows;
        for (const ItemId& item : std::as_const(items))
            if (auto row = findMotionPhoto(connection, item.deviceId, item.assetId)) rows.append(std::move(*row));
        return rows;
    });
}

QCoro::Task<QList<MotionPhoto>> StoreMotion::doneMotionPhotosWithOriginal() {
    return context_->run(JobKind::transaction, &StoreMotion::doneMotionPhotosWithOriginal);
}

// Collects the items still being split, with the stems of their video paths and of all their
// copies. One transaction keeps the rows and their copies from the same state. Items whose stage
// is `done` add nothing.
ItemsAndStems StoreMotion::knownItemsAndStems(DatabaseConnection& connection) {
    return connection.transaction([&] {
        ItemsAndStems guard;
        for (const MotionPhoto& row : unfinishedMotionPhotos(connection)) {
            guard.items.insert({row.deviceId, row.assetId});
            guard.stems.insert(stemKey(row.videoPath));
            for (const ResourceCopy& copy : StoreLookups::copiesOf(connection, row.deviceId, row.assetId))
                guard.stems.insert(stemKey(copy.path));
        }
        return guard;
    });
}

QCoro::Task<ItemsAndStems> StoreMotion::knownItemsAndStems() {
    return context_->run(JobKind::transaction, &StoreMotion::knownItemsAndStems);
}

}  // namespace tl
