// Statistics and listings of the library as a whole, and lookups by content.

#include "app/database/store/library_store_listings.h"

#include "app/database/library_tables.h"
#include "app/database/motion_stage.h"
#include "app/database/store/library_store_albums.h"
#include "app/database/store/running_totals.h"
#include "app/database/store/store_sql.h"
#include "app/database/store/timeline_cache.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tl {
namespace {

const QString kMissingCountSql = QStringLiteral(
    "SELECT (SELECT COUNT(*) FROM library_resources WHERE missing_since IS NOT NULL) + (SELECT COUNT(*) FROM "
    "resource_copies WHERE missing_since IS NOT NULL) AS n");

const QString kPendingPushCountsSql =
    QStringLiteral("SELECT device_id, COUNT(*) AS n FROM pending_pushes GROUP BY device_id");

const QString kTimelineSql = QStringLiteral(
    "SELECT device_id, asset_id, kind, taken_at, media_type, path, sha256, rowid FROM library_resources "
    "WHERE missing_since IS NULL");
const QString kHoldersSql = QStringLiteral("SELECT device_id, item_device_id, item_asset_id FROM origins");
const QString kTrashedSql = QStringLiteral("SELECT device_id, asset_id, trashed_at FROM trashed_items");
const QString kPrivateSql = QStringLiteral("SELECT device_id, asset_id FROM private_items");

const QString kPresent = QStringLiteral("WHERE missing_since IS NULL");
const QString kPresentWithSha256 = QStringLiteral("WHERE sha256 = ? AND missing_since IS NULL");

// The few distinct texts of a column (phones, kinds, media types), each made once.
class TextPool {
public:
    // The index of the text, added when it is new.
    int indexOf(QByteArrayView utf8) {
        const int found = find(utf8);
        if (found >= 0) return found;
        utf8_.push_back(utf8.toByteArray());
        texts_.push_back(QString::fromUtf8(utf8));
        return int(texts_.size() - 1);
    }
    // The index of the text, or -1.
    int find(QByteArrayView utf8) const {
        for (size_t i = 0; i < utf8_.size(); ++i)
            if (utf8_[i] == utf8) return int(i);
        return -1;
    }
    const QString& text(int index) const { return texts_[size_t(index)]; }

private:
    std::vector<QByteArray> utf8_;
    std::vector<QString> texts_;
};

QString itemKey(const QString& deviceId, const QString& assetId) { return deviceId + QLatin1Char('/') + assetId; }

// The folder part of a library path: everything before its last "/", "." for a path without one.
QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral(".") : path.left(slash);
}

using TimelineKey = StoreContext::TimelineCache::Key;

// Which items a timeline build reads: all of them, or those whose listing may have changed.
enum class TimelineScope { all, dirty };

// `sql` limited to the scope, the item being named by the two columns.
QString inScope(const QString& sql, TimelineScope scope, const char* joiner, const char* device, const char* asset) {
    if (scope == TimelineScope::all) return sql;
    return sql +
           QStringLiteral(" %1 (%2, %3) IN (%4)")
               .arg(QLatin1String(joiner), QLatin1String(device), QLatin1String(asset), RunningTotals::dirtyItemsSql());
}

// Builds the listed items of the scope and hands each to `take` with the key it sorts by, in key order.
template <typename Take>
void buildTimeline(DatabaseConnection& connection, TimelineScope scope, Take take) {
    // The present main files, only the columns the listing shows; sorting them here by capture time, ties
    // in the table's order, gives the order of "ORDER BY taken_at DESC" without its sort through temporary
    // files. Phones, kinds and media types are made once each.
    struct Row {
        int device;
        QString assetId;
        ResourceKind kind;
        DateTime takenAt;
        int mediaType;
        QString path;
        QString sha256;
    };
    TextPool devices;
    TextPool kindNames;
    std::vector<ResourceKind> kinds;
    TextPool mediaTypes;
    std::vector<Row> rows;
    std::vector<std::pair<TimelineKey, qsizetype>> order;
    connection.query(inScope(kTimelineSql, scope, "AND", "device_id", "asset_id"), {}, [&](const ResultRow& row) {
        const int kind = kindNames.indexOf(row.utf8(2));
        if (kind == qsizetype(kinds.size())) kinds.push_back(resourceKindFromDbName(kindNames.text(kind)));
        rows.push_back({devices.indexOf(row.utf8(0)), row.text(1), kinds[size_t(kind)], row.date(3),
                        mediaTypes.indexOf(row.utf8(4)), row.text(5), row.text(6)});
        order.push_back({{-rows.back().takenAt.micros, row.integer(7)}, qsizetype(rows.size() - 1)});
    });
    std::sort(order.begin(), order.end());

    // The rows of each item, items in the order they first occur: a chain of row indexes per group.
    constexpr qsizetype kEnd = -1;
    std::vector<qsizetype> firstOf;
    std::vector<TimelineKey> keyOf;
    std::vector<qsizetype> lastOf;
    std::vector<qsizetype> nextOf(rows.size(), kEnd);
    QHash<std::pair<int, QString>, qsizetype> groupOf;  // group number + 1
    groupOf.reserve(qsizetype(rows.size()));
    for (const auto& [key, index] : order) {
        const Row& row = rows[size_t(index)];
        qsizetype& group = groupOf[{row.device, row.assetId}];
        if (group == 0) {
            firstOf.push_back(index);
            keyOf.push_back(key);
            lastOf.push_back(index);
            group = qsizetype(firstOf.size());
        } else {
            qsizetype& last = lastOf[size_t(group - 1)];
            nextOf[size_t(last)] = index;
            last = index;
        }
    }

    // Marks of the groups, set from the (fewer) rows of the other tables.
    struct Marks {
        QSet<QString> holders;
        std::optional<DateTime> trashedAt;
        bool isPrivate = false;
    };
    std::vector<Marks> marks(firstOf.size());
    const auto marksOf = [&](QByteArrayView deviceId, const QString& assetId) -> Marks* {
        const int device = devices.find(deviceId);
        if (device < 0) return nullptr;
        const auto found = groupOf.constFind({device, assetId});
        return found == groupOf.constEnd() ? nullptr : &marks[size_t(*found - 1)];
    };
    // Other phones that hold the item; a record of the item's own phone adds nothing.
    connection.query(inScope(kHoldersSql, scope, "WHERE", "item_device_id", "item_asset_id"), {},
                     [&](const ResultRow& row) {
                         if (row.utf8(0) == row.utf8(1)) return;
                         if (Marks* found = marksOf(row.utf8(1), row.text(2))) found->holders.insert(row.text(0));
                     });
    connection.query(inScope(kTrashedSql, scope, "WHERE", "device_id", "asset_id"), {}, [&](const ResultRow& row) {
        if (Marks* found = marksOf(row.utf8(0), row.text(1))) found->trashedAt = row.date(2);
    });
    connection.query(inScope(kPrivateSql, scope, "WHERE", "device_id", "asset_id"), {}, [&](const ResultRow& row) {
        if (Marks* found = marksOf(row.utf8(0), row.text(1))) found->isPrivate = true;
    });

    QMap<ResourceKind, FileRef> files;
    for (size_t group = 0; group < firstOf.size(); ++group) {
        files.clear();
        for (qsizetype index = firstOf[group]; index != kEnd; index = nextOf[size_t(index)]) {
            const Row& row = rows[size_t(index)];
            files.insert(row.kind, {row.path, row.sha256});
        }
        // The media type and capture time are those of the item's first row.
        const Row& first = rows[size_t(firstOf[group])];
        const Marks& mark = marks[group];
        std::optional<WebItem> listed =
            WebItem::fromResources(devices.text(first.device), first.assetId, mediaTypes.text(first.mediaType),
                                   first.takenAt, files, mark.isPrivate, mark.holders, mark.trashedAt);
        if (listed) take(keyOf[group], std::move(*listed));
    }
}

// Puts a built item into the kept timeline.
void keep(StoreContext::TimelineCache& cache, const TimelineKey& key, WebItem item) {
    cache.keyOf.insert({item.deviceId, item.assetId}, key);
    cache.byKey.insert_or_assign(cache.byKey.end(), key, std::move(item));
}

// Builds the whole timeline into `cache`, leaving its stamp as it is.
void buildAll(DatabaseConnection& connection, StoreContext::TimelineCache& cache) {
    cache.byKey.clear();
    cache.keyOf.clear();
    buildTimeline(connection, TimelineScope::all,
                  [&](const TimelineKey& key, WebItem item) { keep(cache, key, std::move(item)); });
}

// Builds again only the dirty items of `cache`.
void buildDirty(DatabaseConnection& connection, StoreContext::TimelineCache& cache) {
    connection.query(RunningTotals::dirtyItemsSql(), {}, [&](const ResultRow& row) {
        const auto found = cache.keyOf.constFind(ItemId{row.text(0), row.text(1)});
        if (found == cache.keyOf.constEnd()) return;
        cache.byKey.erase(*found);
        cache.keyOf.erase(found);
    });
    buildTimeline(connection, TimelineScope::dirty,
                  [&](const TimelineKey& key, WebItem item) { keep(cache, key, std::move(item)); });
}

QList<WebItem> listOf(const std::map<TimelineKey, WebItem>& byKey) {
    QList<WebItem> items;
    items.reserve(qsizetype(byKey.size()));
    for (const auto& entry : byKey) items.append(entry.second);
    return items;
}

// Beyond this many dirty items, building everything again costs about as much.
constexpr qint64 kMostDirtyItems = 2000;

}  // namespace

qint64 StoreListings::missingCount(DatabaseConnection& connection) const {
    return connection.queryValue<qint64>(kMissingCountSql).value_or(0);
}

QCoro::Task<qint64> StoreListings::missingCount() { return context_->run(JobKind::read, &StoreListings::missingCount); }

LibraryTotals StoreListings::totals(DatabaseConnection& connection) const { return RunningTotals::totals(connection); }

QCoro::Task<LibraryTotals> StoreListings::totals() { return context_->run(JobKind::read, &StoreListings::totals); }

QMap<QString, LibraryTotals> StoreListings::totalsByPhone(DatabaseConnection& connection) const {
    return RunningTotals::totalsByPhone(connection);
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
    // Built again, in full or only its dirty items, only after a row that it shows has changed.
    const RunningTotals::Stamp stamp = RunningTotals::listingStamp(connection);
    StoreContext::TimelineCache& cache = context_->timelineCache();
    if (stamp == cache.stamp) return cache.items;
    // What an open transaction shows may yet be rolled back, and a later write could then bring the stamp
    // back to the one kept: it is built apart, and the kept timeline and its dirty items are left alone.
    if (connection.inTransaction()) {
        StoreContext::TimelineCache apart;
        buildAll(connection, apart);
        return listOf(apart.byKey);
    }
    const bool sameBuild = cache.stamp && cache.stamp->first == stamp.first;
    // A build that fails half way leaves nothing kept.
    cache.stamp.reset();
    if (sameBuild && RunningTotals::dirtyItemCount(connection) <= kMostDirtyItems) {
        buildDirty(connection, cache);
    } else {
        buildAll(connection, cache);
    }
    RunningTotals::forgetDirtyItems(connection);
    cache.items = listOf(cache.byKey);
    cache.stamp = stamp;
    return cache.items;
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

AlbumsSnapshot StoreListings::albumsSince(DatabaseConnection& connection, std::optional<qint64> since) const {
    AlbumsSnapshot snapshot{StoreAlbums::albumsVersion(connection), std::nullopt};
    if (since != snapshot.version) snapshot.albums = userAlbums(connection);
    return snapshot;
}

QCoro::Task<AlbumsSnapshot> StoreListings::albumsSince(std::optional<qint64> since) {
    return context_->run(JobKind::read, &StoreListings::albumsSince, since);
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
