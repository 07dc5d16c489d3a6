// Files of items, their copies and item versions.

#include "app/database/store/library_store_resources.h"

#include "app/core/app_log.h"
#include "app/core/json.h"
#include "app/core/utilities.h"
#include "app/database/library_tables.h"
#include "app/database/store/file_lookups.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store_deletes.h"
#include "app/database/store/safe_folder_name.h"
#include "app/database/store/store_sql.h"

namespace tl {
namespace {

// The value of a field that the caller has set; the empty value otherwise (the integrity check of the
// write refuses the row then).
template <typename T>
T given(const ChangeValue<T>& field) {
    return field.value().value_or(T());
}

}  // namespace

// insertNewItem, addCopyIfPathUnknown, adoptMovedFile and attachPairedVideoRows ask this before
// they write a path. The question and the write belong in one transaction, or another writer could
// take the path in between.
bool StoreResources::isPathKnown(DatabaseConnection& connection, const QString& path) {
    return FileLookups::isPathKnown(connection, path);
}

QCoro::Task<bool> StoreResources::isPathKnown(QString path) {
    return context_->run(JobKind::read, &StoreResources::isPathKnown, path);
}

// The answer is a snapshot. A caller that goes on inserting has to add its own new paths to the
// set, as insertResources does.
QSet<QString> StoreResources::knownPathsAmong(DatabaseConnection& connection, const QStringList& paths) {
    return FileLookups::knownPathsAmong(connection, paths);
}

// Paths queued for deletion are included, since such a file may still be on disk and should not
// pass for an unknown one. UNION ALL can give a path several times; the set folds the repeats.
QSet<QString> StoreResources::knownPaths(DatabaseConnection& connection) {
    QSet<QString> paths;
    // One statement, so the three tables are read at one moment.
    connection.query(QStringLiteral("SELECT path FROM library_resources UNION ALL SELECT path FROM resource_copies "
                                    "UNION ALL SELECT path FROM pending_deletes"),
                     {}, [&](const ResultRow& row) { paths.insert(row.get<QString>(0)); });
    return paths;
}

QCoro::Task<QSet<QString>> StoreResources::knownPaths() {
    return context_->run(JobKind::read, &StoreResources::knownPaths);
}

// Two statements need a transaction to describe one moment. Otherwise a copy that
// applyPresenceChanges promotes between them could show up as a main file and a copy at once, or
// as neither.
IndexedFiles StoreResources::indexedFiles(DatabaseConnection& connection) {
    return connection.transaction([&] {
        return IndexedFiles{connection.select<LibraryResourcesTable>(), connection.select<ResourceCopiesTable>()};
    });
}

QCoro::Task<IndexedFiles> StoreResources::indexedFiles() {
    return context_->run(JobKind::transaction, &StoreResources::indexedFiles);
}

// Versions are numbered across all items, not per item: with A at 4 and B at 7, bumping A gives it
// 8. The item changed last thus has the highest number, and a reader can ask for whatever lies
// above the number it saw last. An empty table starts at 1. Reading the maximum and writing the
// row are two steps, so call this inside a transaction, or two callers could get the same number.
void StoreResources::bumpItemVersion(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) {
    const qint64 highest =
        connection.queryValue<qint64>(QStringLiteral("SELECT MAX(seq) FROM item_versions")).value_or(0);
    connection.upsert(ItemVersionsCompanion::insert({.deviceId = deviceId, .assetId = assetId, .seq = highest + 1}));
}

// Takes what it can: rows whose path is known are skipped without an error, and the result counts
// the rest. insertNewItem is the variant that takes all rows or none.
int StoreResources::insertResources(DatabaseConnection& connection, const QList<LibraryResourcesCompanion>& rows) {
    return connection.transaction([&] {
        QStringList paths;
        for (const LibraryResourcesCompanion& row : rows) paths << given(row.path);
        // A row's path is known to the rows after it once it is in.
        QSet<QString> known = knownPathsAmong(connection, paths);
        int inserted = 0;
        for (const LibraryResourcesCompanion& row : rows) {
            const QString path = given(row.path);
            // This also catches repeats within the list. For a.jpg, a.jpg, b.jpg with none known
            // before, the first and third row go in and the result is 2.
            if (known.contains(path)) continue;
            connection.insert(row);
            known.insert(path);
            // Bumped for each row, so an item with two new files ends on the later of two numbers.
            bumpItemVersion(connection, given(row.deviceId), given(row.assetId));
            ++inserted;
        }
        return inserted;
    });
}

QCoro::Task<int> StoreResources::insertResources(QList<LibraryResourcesCompanion> rows) {
    return context_->run(JobKind::transaction, &StoreResources::insertResources, rows);
}

// All or nothing: a single known path refuses the whole item. Every path is checked before the
// first insert, because returning false does not by itself undo rows already written. An empty
// list gives true and writes nothing.
bool StoreResources::insertNewItem(DatabaseConnection& connection, const QList<LibraryResourcesCompanion>& rows) {
    return connection.transaction([&] {
        for (const LibraryResourcesCompanion& row : rows)
            if (isPathKnown(connection, given(row.path))) return false;
        for (const LibraryResourcesCompanion& row : rows) connection.insert(row);
        // The version is taken from the first row only, so all rows must belong to the same item.
        if (!rows.isEmpty()) bumpItemVersion(connection, given(rows.first().deviceId), given(rows.first().assetId));
        return true;
    });
}

QCoro::Task<bool> StoreResources::insertNewItem(QList<LibraryResourcesCompanion> rows) {
    return context_->run(JobKind::transaction, &StoreResources::insertNewItem, rows);
}

// Writing over an existing row clears its missing mark, so a copy that is back counts as present
// again. The path is part of the key, so an item can have several copies of one kind in different
// places. The item's version is not changed.
void StoreResources::upsertCopy(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                                const ItemFile& file) {
    connection.upsert(ResourceCopiesCompanion::insert({.deviceId = deviceId,
                                                       .assetId = assetId,
                                                       .kind = dbName(file.kind),
                                                       .path = file.path,
                                                       .size = file.size,
                                                       .sha256 = file.sha256,
                                                       .missingSince = std::nullopt}));
}

QCoro::Task<void> StoreResources::upsertCopy(QString deviceId, QString assetId, ItemFile file) {
    return context_->run(JobKind::write, &StoreResources::upsertCopy, deviceId, assetId, file);
}

void StoreResources::upsertCopies(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                                  const QList<ItemFile>& files) {
    connection.transaction([&] {
        for (const ItemFile& file : files) upsertCopy(connection, deviceId, assetId, file);
    });
}

QCoro::Task<void> StoreResources::upsertCopies(QString deviceId, QString assetId, QList<ItemFile> files) {
    return context_->run(JobKind::transaction, &StoreResources::upsertCopies, deviceId, assetId, files);
}

// Gives the names already used directly in a folder, in lower case, so a caller has to lower-case
// its own candidate before looking it up. Names come from two sources: file paths, stripped of
// their extension, and the device's asset ids, left whole. With folder "Trip", the path
// "Trip/IMG_1.JPG" gives "img_1", while "Trip/day/x.jpg" gives nothing.
QSet<QString> StoreResources::indexedNamesIn(DatabaseConnection& connection, const QString& folder,
                                             const QString& deviceId) {
    // The closing slash keeps "Trip" from matching "Trip2/a.jpg". An empty folder stands for the
    // top level: every path starts with the empty prefix, and only those without a slash pass
    // nameIn.
    const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
    // Directly in the folder: the prefix, then no further "/".
    const auto nameIn = [&](const QString& path) -> std::optional<QString> {
        if (!path.startsWith(prefix) || path.indexOf(QLatin1Char('/'), prefix.size()) >= 0) return std::nullopt;
        return path.mid(prefix.size());
    };
    QSet<QString> names;
    // instr compares literally, where LIKE would treat "%" and "_" in a folder name as wildcards.
    // It finds files at any depth; nameIn then drops the deeper ones.
    connection.query(QStringLiteral("SELECT path FROM library_resources WHERE instr(path, ?) = 1 "
                                    "UNION SELECT path FROM resource_copies WHERE instr(path, ?) = 1"),
                     {prefix, prefix}, [&](const ResultRow& row) {
                         if (const std::optional<QString> name = nameIn(row.get<QString>(0)))
                             names.insert(withoutExtension(*name).toLower());
                     });
    // An id made of the folder and a name occupies that name too, even when its file has since
    // moved elsewhere, because moving a file changes its path and leaves the id alone.
    connection.query(
        QStringLiteral(
            "SELECT DISTINCT asset_id FROM library_resources WHERE device_id = ? AND instr(asset_id, ?) = 1"),
        {deviceId, prefix}, [&](const ResultRow& row) {
            if (const std::optional<QString> name = nameIn(row.get<QString>(0))) names.insert(name->toLower());
        });
    return names;
}

QCoro::Task<QSet<QString>> StoreResources::indexedNamesIn(QString folder, QString deviceId) {
    return context_->run(JobKind::read, &StoreResources::indexedNamesIn, folder, deviceId);
}

// Unlike upsertCopy, this leaves a row already at the path as it is. False means that nothing was
// written.
bool StoreResources::addCopyIfPathUnknown(DatabaseConnection& connection, const QString& deviceId,
                                          const QString& assetId, const ItemFile& file) {
    return connection.transaction([&] {
        if (isPathKnown(connection, file.path)) return false;
        upsertCopy(connection, deviceId, assetId, file);
        return true;
    });
}

QCoro::Task<bool> StoreResources::addCopyIfPathUnknown(QString deviceId, QString assetId, ItemFile file) {
    return context_->run(JobKind::transaction, &StoreResources::addCopyIfPathUnknown, deviceId, assetId, file);
}

// Recognises a file that turned up at a new path by its hash and size, and gives that path to a
// row whose file is missing. Rows whose file is present are not considered: the same content there
// means a duplicate, not a move. Missing main files come before missing copies. False means that
// the path is known already or that nothing missing matches.
bool StoreResources::adoptMovedFile(DatabaseConnection& connection, const QString& newPath, const QString& sha256,
                                    qint64 size) {
    return connection.transaction([&] {
        if (isPathKnown(connection, newPath)) return false;
        const SqlArgs content{sha256, size};
        const QList<LibraryResource> missing = connection.select<LibraryResourcesTable>(
            QStringLiteral("WHERE sha256 = ? AND size = ? AND missing_since IS NOT NULL"), content);
        if (!missing.isEmpty()) {
            // Every missing row of that file follows it, whichever item it belongs to.
            const QString oldPath = missing.first().path;
            for (const LibraryResource& row : missing) {
                // Files of equal content may be missing from several places, but one found file
                // can stand in for only one of them. If items A and B lost a.jpg and C lost b.jpg,
                // and A's row comes first, A and B get the new path while C stays missing.
                if (row.path != oldPath) continue;
                connection.replace(row.copyWith({.path = newPath, .placed = true, .missingSince = std::nullopt}));
                bumpItemVersion(connection, row.deviceId, row.assetId);
            }
            return true;
        }
        // Reached only when no main file is missing with this content. One copy row is taken, and
        // further missing copies wait for another file to turn up.
        const QList<ResourceCopy> copies = connection.select<ResourceCopiesTable>(
            QStringLiteral("WHERE sha256 = ? AND size = ? AND missing_since IS NOT NULL LIMIT 1"), content);
        if (copies.isEmpty()) return false;
        const ResourceCopy& copy = copies.first();
        // The path is part of the copy's key, so the row is written anew under the new path.
        connection.deleteWhere<ResourceCopiesTable>(
            QStringLiteral("device_id = ? AND asset_id = ? AND kind = ? AND path = ?"),
            {copy.deviceId, copy.assetId, copy.kind, copy.path});
        // A plain insert is enough, since the new path was found to be unknown at the start of
        // this transaction. The item's version stays as it is, as with other changes to copies.
        connection.insert(copy.copyWith({.path = newPath, .missingSince = std::nullopt}));
        return true;
    });
}

QCoro::Task<bool> StoreResources::adoptMovedFile(QString newPath, QString sha256, qint64 size) {
    return context_->run(JobKind::transaction, &StoreResources::adoptMovedFile, newPath, sha256, size);
}

// Writes the outcome of a presence check that was worked out beforehand, so rows may have changed
// since. Each main-file change carries the row as it should become and the path it was stored
// under; the update looks for that stored path, and a row that has moved on or gone is left alone.
// Equal paths mean a change of the missing mark only, differing paths a promotion.
void StoreResources::applyPresenceChanges(DatabaseConnection& connection, const QList<ResourceChange>& resourceChanges,
                                          const QList<ResourceCopy>& copyChanges,
                                          const QList<ResourceCopy>& promotedCopies) {
    connection.transaction([&] {
        QList<ItemId> touched;
        for (const auto& [row, storedPath] : resourceChanges) {
            const QString filter = QStringLiteral("device_id = ? AND asset_id = ? AND kind = ? AND path = ?");
            const SqlArgs stored{row.deviceId, row.assetId, row.kind, storedPath};
            if (row.path != storedPath) {
                // A promotion: the copy at the new path becomes the main file, and only when both rows are there.
                const auto promoted =
                    std::find_if(promotedCopies.begin(), promotedCopies.end(), [&](const ResourceCopy& copy) {
                        return copy.deviceId == row.deviceId && copy.assetId == row.assetId && copy.kind == row.kind &&
                               copy.path == row.path;
                    });
                // A new path that no promoted copy backs is ignored, so a main row cannot be
                // pointed at an arbitrary file.
                if (promoted == promotedCopies.end()) continue;
                // Must come before the copy is deleted. Skipping a change does not undo earlier
                // steps, so with the main row gone the copy's row would be lost with nothing to
                // take its place.
                if (connection.select<LibraryResourcesTable>(QStringLiteral("WHERE ") + filter, stored).isEmpty())
                    continue;
                // Zero deleted rows mean that the copy has gone meanwhile, and the main row then
                // keeps its old path. Deleting the copy first also keeps the path from standing in
                // both tables.
                if (connection.deleteWhere<ResourceCopiesTable>(
                        filter, {promoted->deviceId, promoted->assetId, promoted->kind, promoted->path}) == 0)
                    continue;
            }
            // Only the path and the missing mark are written, so what other writers have put in
            // the remaining columns survives.
            const int changed = connection.update(
                LibraryResourcesCompanion{.path = row.path,
                                          .missingSince = ChangeValue<DateTime>::fromOptional(row.missingSince)},
                filter, stored);
            const ItemId item{row.deviceId, row.assetId};
            // A change that hit no row gives no new version, and an item with several changed
            // files is noted once.
            if (changed > 0 && !touched.contains(item)) touched.append(item);
        }
        for (const ResourceCopy& copy : copyChanges) connection.replace(copy);
        for (const ItemId& item : touched) bumpItemVersion(connection, item.deviceId, item.assetId);
    });
}

QCoro::Task<void> StoreResources::applyPresenceChanges(QList<ResourceChange> resourceChanges,
                                                       QList<ResourceCopy> copyChanges,
                                                       QList<ResourceCopy> promotedCopies) {
    return context_->run(JobKind::transaction, &StoreResources::applyPresenceChanges, resourceChanges, copyChanges,
                         promotedCopies);
}

// Applies to all files of the item, so the photo and the video end up with the same media type. It
// leaves the version alone; attachPairedVideoRows bumps it afterwards.
int StoreResources::markLivePhoto(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) {
    return connection.update(LibraryResourcesCompanion{.mediaType = name(MediaType::livePhoto)}, kOfItem,
                             {deviceId, assetId});
}

// Finds the file by its kind and not by its path, so every row of that kind gets the new path.
// Without such a row nothing happens. Neither the item's version nor the missing mark changes.
void StoreResources::moveResourcePath(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                                      ResourceKind kind, const QString& newPath) {
    connection.transaction([&] {
        const QString ofKind = QStringLiteral("device_id = ? AND asset_id = ? AND kind = ?");
        const SqlArgs key{deviceId, assetId, dbName(kind)};
        // Read before the update, because the old path is needed to find the split record below
        // and is gone from the table afterwards.
        const QList<LibraryResource> rows =
            connection.select<LibraryResourcesTable>(QStringLiteral("WHERE ") + ofKind, key);
        if (rows.isEmpty()) return;
        connection.update(LibraryResourcesCompanion{.path = newPath}, ofKind, key);
        // Takes effect only if the moved file was the video of the item's split; otherwise the old
        // path matches no record.
        connection.update(MotionPhotosCompanion{.videoPath = newPath},
                          QStringLiteral("device_id = ? AND asset_id = ? AND video_path = ?"),
                          {deviceId, assetId, rows.first().path});
    });
}

QCoro::Task<void> StoreResources::moveResourcePath(QString deviceId, QString assetId, ResourceKind kind,
                                                   QString newPath) {
    return context_->run(JobKind::transaction, &StoreResources::moveResourcePath, deviceId, assetId, kind, newPath);
}

// Removes the row only; the file is neither deleted nor journalled for deletion here. The kind is
// not part of the filter, so copies of any kind at that path go.
int StoreResources::deleteCopy(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                               const QString& path) {
    return connection.deleteWhere<ResourceCopiesTable>(QStringLiteral("device_id = ? AND asset_id = ? AND path = ?"),
                                                       {deviceId, assetId, path});
}

QCoro::Task<int> StoreResources::deleteCopy(QString deviceId, QString assetId, QString path) {
    return context_->run(JobKind::write, &StoreResources::deleteCopy, deviceId, assetId, path);
}

// Adds the video to the session's item and removes the lone item of the same device, giving the
// paths journalled for deletion. A taken path throws before anything is written. There is no
// transaction in here: attachPairedVideo runs it as a transaction job, and a direct caller has to
// provide one, or a failure halfway could leave both items in place.
QStringList StoreResources::attachPairedVideoRows(DatabaseConnection& connection, const UploadSession& session,
                                                  const ItemFile& file, const QString& loneAssetId) const {
    if (isPathKnown(connection, file.path)) throw StateError((file.path + QStringLiteral(" is taken")).toStdString());
    connection.upsert(LibraryResourcesCompanion::insert({.deviceId = session.deviceId,
                                                         .assetId = session.assetId,
                                                         .kind = dbName(session.kind),
                                                         .modifiedAt = session.modifiedAt,
                                                         .takenAt = session.takenAt,
                                                         .mediaType = name(MediaType::livePhoto),
                                                         .path = file.path,
                                                         .size = file.size,
                                                         .sha256 = file.sha256,
                                                         .committedAt = context_->now(),
                                                         .originalFilename = session.filename,
                                                         .missingSince = std::nullopt}));
    // The upsert sets the media type on the video's row alone; this brings the rows that the item
    // already had, such as its photo, into line.
    markLivePhoto(connection, session.deviceId, session.assetId);
    bumpItemVersion(connection, session.deviceId, session.assetId);
    // deleteItemRows supplies the paths of the lone item's files, and the list returned here is
    // what attachPairedVideo passes on to deleteAfter.
    return StoreDeletes::queueFileDeletes(connection,
                                          StoreDeletes::deleteItemRows(connection, {session.deviceId, loneAssetId}));
}

QCoro::Task<void> StoreResources::attachPairedVideo(UploadSession session, ItemFile file, QString loneAssetId) {
    // The lone item's files go only after its rows are committed.
    return StoreDeletes::deleteAfter(
        context_, context_->run(JobKind::transaction, &StoreResources::attachPairedVideoRows, std::move(session),
                                std::move(file), std::move(loneAssetId)));
}

// A device keeps the folder it was first given, so a later change of its name has no effect.
// Choosing and inserting share one transaction, or two new devices of the same name could both
// settle on the same folder.
QString StoreResources::deviceFolderFor(DatabaseConnection& connection, const QString& deviceId,
                                        const QString& deviceName) {
    return connection.transaction([&] {
        if (const auto row =
                connection.selectOne<DeviceFoldersTable>(QStringLiteral("WHERE device_id = ?"), {deviceId}))
            return row->folder;
        QSet<QString> taken;
        // Compared in lower case, so that "pixel" and "Pixel" do not become two folders that a
        // file system ignoring case would treat as one.
        for (const DeviceFolder& row : connection.select<DeviceFoldersTable>()) taken.insert(row.folder.toLower());
        // The number always follows the safe name itself: "Pixel (3)", never "Pixel (2) (3)". A long name
        // gives up its end to the number, so that the folder stays a name the file system takes.
        const QString safeName = safeFolderName(deviceName);
        QString folder = safeName;
        // Counting starts at 2, as the bare name stands for the first. With "Pixel" and "Pixel
        // (2)" taken, n reaches 3 and the folder is "Pixel (3)".
        for (int n = 2; taken.contains(folder.toLower()); ++n)
            folder = fitNameLength(safeName, QStringLiteral(" (") + QString::number(n) + QLatin1Char(')'));
        connection.insert(DeviceFoldersCompanion::insert({.deviceId = deviceId, .folder = folder}));
        AppLog::info(QStringLiteral("library"), QStringLiteral("device folder assigned"),
                     {{QStringLiteral("device"), shortId(deviceId)}, {QStringLiteral("folder"), folder}});
        return folder;
    });
}

QCoro::Task<QString> StoreResources::deviceFolderFor(QString deviceId, QString deviceName) {
    return context_->run(JobKind::transaction, &StoreResources::deviceFolderFor, deviceId, deviceName);
}

}  // namespace tl
