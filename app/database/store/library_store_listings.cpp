// Statistics and listings of the library as a whole, and lookups by content.

#include "app/database/motion_stage.h"
#include "app/database/store/library_store.h"
#include "app/database/store/store_sql.h"

namespace tl {
namespace {

const QString kMissingCountSql = QStringLiteral(
    "SELECT (SELECT COUNT(*) FROM library_resources WHERE missing_since IS NOT NULL) + (SELECT COUNT(*) FROM "
    "resource_copies WHERE missing_since IS NOT NULL) AS n");

// Present main files of the items that are neither trashed nor private; copies are not counted.
const QString kTotalsSql = QStringLiteral(
    "SELECT COUNT(*) AS files, COALESCE(SUM(size), 0) AS bytes, COUNT(DISTINCT device_id || '/' || asset_id) AS assets "
    "FROM library_resources r WHERE missing_since IS NULL AND NOT EXISTS (SELECT 1 FROM trashed_items t WHERE "
    "t.device_id = r.device_id AND t.asset_id = r.asset_id) AND NOT EXISTS (SELECT 1 FROM private_items v WHERE "
    "v.device_id = r.device_id AND v.asset_id = r.asset_id)");

// A phone holds the items it sent and those that origins records it has.
const QString kTotalsByPhoneSql = QStringLiteral(
    "WITH held(device_id, item_device_id, item_asset_id) AS (SELECT device_id, device_id, asset_id FROM "
    "library_resources UNION SELECT device_id, item_device_id, item_asset_id FROM origins) SELECT h.device_id, "
    "COUNT(*) AS files, COALESCE(SUM(r.size), 0) AS bytes, COUNT(DISTINCT r.device_id || '/' || r.asset_id) AS assets "
    "FROM held h JOIN library_resources r ON r.device_id = h.item_device_id AND r.asset_id = h.item_asset_id WHERE "
    "r.missing_since IS NULL AND NOT EXISTS (SELECT 1 FROM trashed_items t WHERE t.device_id = r.device_id AND "
    "t.asset_id = r.asset_id) AND NOT EXISTS (SELECT 1 FROM private_items v WHERE v.device_id = r.device_id AND "
    "v.asset_id = r.asset_id) GROUP BY h.device_id");

const QString kPendingPushCountsSql =
    QStringLiteral("SELECT device_id, COUNT(*) AS n FROM pending_pushes GROUP BY device_id");

const QString kPresent = QStringLiteral("WHERE missing_since IS NULL");
const QString kPresentWithSha256 = QStringLiteral("WHERE sha256 = ? AND missing_since IS NULL");

LibraryTotals totalsOf(const ResultRow& row) {
    return {row.get<qint64>(QStringLiteral("files")), row.get<qint64>(QStringLiteral("bytes")),
            row.get<qint64>(QStringLiteral("assets"))};
}

QString itemKey(const QString& deviceId, const QString& assetId) { return deviceId + QLatin1Char('/') + assetId; }

// The folder part of a library path: everything before its last "/", "." for a path without one.
QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral(".") : path.left(slash);
}

}  // namespace

qint64 StoreListings::missingCount(DatabaseConnection& connection) const {
    return connection.queryValue<qint64>(kMissingCountSql).value_or(0);
}

QCoro::Task<qint64> StoreListings::missingCount() { return context_->run(JobKind::read, &StoreListings::missingCount); }

LibraryTotals StoreListings::totals(DatabaseConnection& connection) const {
    LibraryTotals totals;
    connection.query(kTotalsSql, {}, [&](const ResultRow& row) { totals = totalsOf(row); });
    return totals;
}

QCoro::Task<LibraryTotals> StoreListings::totals() { return context_->run(JobKind::read, &StoreListings::totals); }

QMap<QString, LibraryTotals> StoreListings::totalsByPhone(DatabaseConnection& connection) const {
    QMap<QString, LibraryTotals> byPhone;
    connection.query(kTotalsByPhoneSql, {}, [&](const ResultRow& row) {
        byPhone.insert(row.get<QString>(QStringLiteral("device_id")), totalsOf(row));
    });
    return byPhone;
}

QCoro::Task<QMap<QString, LibraryTotals>> StoreListings::totalsByPhone() {
    return context_->run(JobKind::read, &StoreListings::totalsByPhone);
}

QMap<QString, qint64> StoreListings::pendingPushCounts(DatabaseConnection& connection) const {
    QMap<QString, qint64> counts;
    connection.query(kPendingPushCountsSql, {}, [&](const ResultRow& row) {
        counts.insert(row.get<QString>(QStringLiteral("device_id")), row.get<qint64>(QStringLiteral("n")));
    });
    return counts;
}

QCoro::Task<QMap<QString, qint64>> StoreListings::pendingPushCounts() {
    return context_->run(JobKind::read, &StoreListings::pendingPushCounts);
}

QMap<QString, QString> StoreListings::deviceFolders(DatabaseConnection& connection) const {
    QMap<QString, QString> folders;
    for (const DeviceFolder& row : connection.select<DeviceFoldersTable>()) folders.insert(row.deviceId, row.folder);
    return folders;
}

QCoro::Task<QMap<QString, QString>> StoreListings::deviceFolders() {
    return context_->run(JobKind::read, &StoreListings::deviceFolders);
}

QList<UploadSession> StoreListings::pendingUploads(DatabaseConnection& connection) const {
    QList<UploadSession> sessions;
    for (const PendingUpload& row : connection.select<PendingUploadsTable>())
        sessions.append(UploadSession::fromRow(row));
    return sessions;
}

QCoro::Task<QList<UploadSession>> StoreListings::pendingUploads() {
    return context_->run(JobKind::read, &StoreListings::pendingUploads);
}

QSet<ItemId> StoreListings::privateItemIds(DatabaseConnection& connection) const {
    QSet<ItemId> items;
    for (const PrivateItem& row : connection.select<PrivateItemsTable>()) items.insert({row.deviceId, row.assetId});
    return items;
}

QCoro::Task<QSet<ItemId>> StoreListings::privateItemIds() {
    return context_->run(JobKind::read, &StoreListings::privateItemIds);
}

QList<WebItem> StoreListings::timelineRows(DatabaseConnection& connection) const {
    const QList<LibraryResource> resources =
        connection.select<LibraryResourcesTable>(kPresent + QStringLiteral(" ORDER BY taken_at DESC"));
    const QList<Origin> origins = connection.select<OriginsTable>();
    const QList<TrashedItem> trashed = connection.select<TrashedItemsTable>();
    const QSet<ItemId> privateItems = privateItemIds(connection);

    QHash<ItemId, DateTime> trashedAt;
    for (const TrashedItem& row : trashed) trashedAt.insert({row.deviceId, row.assetId}, row.trashedAt);
    // Other phones that hold the item; a record of the item's own phone adds nothing.
    QHash<ItemId, QSet<QString>> holders;
    for (const Origin& row : origins)
        if (row.deviceId != row.itemDeviceId) holders[{row.itemDeviceId, row.itemAssetId}].insert(row.deviceId);

    // The rows of each item, items in the order they first occur.
    QList<QList<const LibraryResource*>> groups;
    QHash<ItemId, qsizetype> groupOf;
    for (const LibraryResource& row : resources) {
        const ItemId item{row.deviceId, row.assetId};
        auto found = groupOf.constFind(item);
        if (found == groupOf.constEnd()) {
            found = groupOf.insert(item, groups.size());
            groups.emplaceBack();
        }
        groups[*found].append(&row);
    }

    QList<WebItem> items;
    items.reserve(groups.size());
    for (const QList<const LibraryResource*>& group : groups) {
        QMap<ResourceKind, FileRef> files;
        for (const LibraryResource* row : group)
            files.insert(resourceKindFromDbName(row->kind), {row->path, row->sha256});
        const LibraryResource& first = *group.first();
        const ItemId item{first.deviceId, first.assetId};
        const auto trashTime = trashedAt.constFind(item);
        std::optional<WebItem> listed = WebItem::fromResources(
            first.deviceId, first.assetId, first.mediaType, first.takenAt, files, privateItems.contains(item),
            holders.value(item),
            trashTime == trashedAt.constEnd() ? std::nullopt : std::optional<DateTime>(*trashTime));
        if (listed) items.append(std::move(*listed));
    }
    return items;
}

QCoro::Task<QList<WebItem>> StoreListings::timelineRows() {
    return context_->run(JobKind::read, &StoreListings::timelineRows);
}

QHash<QString, QSet<QString>> StoreListings::itemsByFolder(DatabaseConnection& connection) const {
    QHash<QString, QSet<QString>> byFolder;
    for (const LibraryResource& row : connection.select<LibraryResourcesTable>(kPresent))
        byFolder[folderOf(row.path)].insert(itemKey(row.deviceId, row.assetId));
    for (const ResourceCopy& row : connection.select<ResourceCopiesTable>(kPresent))
        byFolder[folderOf(row.path)].insert(itemKey(row.deviceId, row.assetId));
    return byFolder;
}

QCoro::Task<QHash<QString, QSet<QString>>> StoreListings::itemsByFolder() {
    return context_->run(JobKind::read, &StoreListings::itemsByFolder);
}

QHash<QString, QSet<QString>> StoreListings::itemsByPhoneAlbum(DatabaseConnection& connection) const {
    QHash<QString, QSet<QString>> byAlbum;
    for (const AssetAlbum& row : connection.select<AssetAlbumsTable>())
        byAlbum[row.folder].insert(itemKey(row.deviceId, row.assetId));
    return byAlbum;
}

QCoro::Task<QHash<QString, QSet<QString>>> StoreListings::itemsByPhoneAlbum() {
    return context_->run(JobKind::read, &StoreListings::itemsByPhoneAlbum);
}

QList<UserAlbumListing> StoreListings::userAlbums(DatabaseConnection& connection) const {
    const QList<UserAlbumRow> albums = connection.select<UserAlbumsTable>(QStringLiteral("ORDER BY created_at ASC"));
    const QList<UserAlbumMember> members =
        connection.select<UserAlbumMembersTable>(QStringLiteral("ORDER BY added_at ASC"));
    const QSet<ItemId> privateItems = privateItemIds(connection);

    QHash<QString, QList<ItemId>> membersOf;
    for (const UserAlbumMember& member : members) {
        const ItemId item{member.deviceId, member.assetId};
        if (!privateItems.contains(item)) membersOf[member.albumId].append(item);
    }
    QList<UserAlbumListing> listings;
    for (const UserAlbumRow& album : albums)
        listings.append({album.albumId, album.createdAt, membersOf.value(album.albumId), album.title});
    return listings;
}

QCoro::Task<QList<UserAlbumListing>> StoreListings::userAlbums() {
    return context_->run(JobKind::read, &StoreListings::userAlbums);
}

QStringList StoreListings::pathsWithSha256(DatabaseConnection& connection, const QString& sha256) const {
    QStringList paths;
    for (const LibraryResource& row : connection.select<LibraryResourcesTable>(kPresentWithSha256, {sha256}))
        paths << row.path;
    for (const ResourceCopy& row : connection.select<ResourceCopiesTable>(kPresentWithSha256, {sha256}))
        paths << row.path;
    return paths;
}

QCoro::Task<QStringList> StoreListings::pathsWithSha256(QString sha256) {
    return context_->run(JobKind::read, &StoreListings::pathsWithSha256, sha256);
}

bool StoreListings::isHiddenSha256(DatabaseConnection& connection, const QString& sha256) const {
    // Every item that holds the content, missing or not: as a main file, as a copy, or as the original of a
    // split motion photo.
    QSet<ItemId> holders;
    const auto collect = [&](const QString& sql) {
        connection.query(sql, {sha256}, [&](const ResultRow& row) { holders.insert({row.text(0), row.text(1)}); });
    };
    collect(QStringLiteral("SELECT device_id, asset_id FROM library_resources WHERE sha256 = ?"));
    collect(QStringLiteral("SELECT device_id, asset_id FROM resource_copies WHERE sha256 = ?"));
    collect(QStringLiteral("SELECT device_id, asset_id FROM motion_photos WHERE original_sha256 = ?"));
    if (holders.isEmpty()) return false;
    const QSet<ItemId> privateItems = privateItemIds(connection);
    for (const ItemId& item : holders)
        if (!privateItems.contains(item)) return false;
    return true;
}

QCoro::Task<bool> StoreListings::isHiddenSha256(QString sha256) {
    return context_->run(JobKind::read, &StoreListings::isHiddenSha256, sha256);
}

std::optional<QList<OriginalPart>> StoreListings::motionPhotoParts(DatabaseConnection& connection,
                                                                   const QString& originalSha256) const {
    const QList<MotionPhoto> found =
        connection.select<MotionPhotosTable>(QStringLiteral("WHERE original_sha256 = ? AND stage IS NOT ? LIMIT 1"),
                                             {originalSha256, name(MotionStage::files)});
    if (found.isEmpty()) return std::nullopt;
    const MotionPhoto& motion = found.first();
    QHash<QString, LibraryResource> byKind;
    for (const LibraryResource& row : connection.select<LibraryResourcesTable>(
             QStringLiteral("WHERE ") + kOfItem + QStringLiteral(" AND missing_since IS NULL"),
             {motion.deviceId, motion.assetId}))
        byKind.insert(row.kind, row);
    const auto photo = byKind.constFind(dbName(ResourceKind::photo));
    const auto video = byKind.constFind(dbName(ResourceKind::pairedVideo));
    // The parts rebuild the original only while they are the files the split wrote.
    if (photo == byKind.constEnd() || video == byKind.constEnd() || photo->sha256 != motion.stillSha256 ||
        video->sha256 != motion.videoSha256)
        return std::nullopt;
    return QList<OriginalPart>{
        {{}, photo->path}, {motion.gap, std::nullopt}, {{}, video->path}, {motion.trailer, std::nullopt}};
}

QCoro::Task<std::optional<QList<OriginalPart>>> StoreListings::motionPhotoParts(QString originalSha256) {
    return context_->run(JobKind::read, &StoreListings::motionPhotoParts, originalSha256);
}

}  // namespace tl
