// Items found by content or by key, and the change feed that phones read.

#include "app/database/store/library_store_lookups.h"

#include "app/database/library_tables.h"
#include "app/database/store/file_lookups.h"
#include "app/database/store/library_store_motion.h"
#include "app/database/store/library_store_private.h"
#include "app/database/store/store_sql.h"

#include <QHash>

#include <algorithm>

namespace tl {
namespace {

// Shared by main files and copies, whose rows have different types. The capture time is a separate
// argument because itemCopies takes it from the item's main files, not from the copy's row.
ItemFile itemFileOf(const QString& kind, const QString& path, qint64 size, const QString& sha256,
                    const DateTime& takenAt) {
    return ItemFile{resourceKindFromDbName(kind), path, size, sha256, takenAt};
}

// The LIKE pattern of everything below a folder, with the folder's own "\", "%" and "_" taken literally.
QString belowFolderPattern(const QString& folder) {
    // For the folder "a_b" the result is "a\_b/%". The slash before the final "%" keeps a sibling
    // such as "a_b2" out, while files in deeper subfolders still match. The pattern works only in
    // a LIKE that names the backslash as its ESCAPE character.
    QString pattern;
    for (const QChar c : folder) {
        // The backslash is itself escaped, or one in a folder's name would be read as escaping the
        // character after it.
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_')) pattern += QLatin1Char('\\');
        pattern += c;
    }
    return pattern + QStringLiteral("/%");
}

}  // namespace

QString VideoTwin::toString() const {
    return QStringLiteral("VideoTwin(assetId: %1, file: %2)").arg(assetId, file.toString());
}

QString RecoveredFile::toString() const {
    return QStringLiteral("RecoveredFile(item: %1, path: %2)").arg(item.toString(), path);
}

// Looks for a present main file first and only then for a split motion photo, so a file that
// really has this content wins over a still that merely stands for it. Hash and size must both
// match.
std::optional<LibraryResource> StoreLookups::findByContent(DatabaseConnection& connection, const QString& sha256,
                                                           qint64 size) {
    // There is no ORDER BY, so when several present files share the content, callers must not
    // count on which of them comes back.
    const QList<LibraryResource> present = connection.select<LibraryResourcesTable>(
        QStringLiteral("WHERE sha256 = ? AND size = ? AND missing_since IS NULL LIMIT 1"), {sha256, size});
    if (!present.isEmpty()) return present.first();
    // The content may be the original of a split motion photo, whose still then stands for it.
    const QList<MotionPhoto> split = connection.select<MotionPhotosTable>(
        QStringLiteral("WHERE original_sha256 = ? AND original_size = ? LIMIT 1"), {sha256, size});
    if (split.isEmpty()) return std::nullopt;
    // The row given is the still's own, so its hash and size can differ from the ones asked for.
    // If the still is missing, the content counts as not found.
    return connection.selectOne<LibraryResourcesTable>(
        QStringLiteral("WHERE device_id = ? AND asset_id = ? AND kind = ? AND missing_since IS NULL"),
        {split.first().deviceId, split.first().assetId, dbName(ResourceKind::photo)});
}

// Awaitable form: queues the overload above as a read job on the context, which runs it with a
// connection. The other pairs of overloads in this file work the same way.
QCoro::Task<std::optional<LibraryResource>> StoreLookups::findByContent(QString sha256, qint64 size) {
    return context_->run(JobKind::read, &StoreLookups::findByContent, sha256, size);
}

// Walks the rows with this content and lets the first usable one decide. A missing file or one
// under ".private/" is passed over, but a usable row of a private item ends the search with no
// path, even if later rows remain.
std::optional<QString> StoreLookups::existingPathFor(DatabaseConnection& connection, const QString& sha256,
                                                     qint64 size) {
    for (const qint64 rowid : FileLookups::resourcesWithContent(connection, sha256, size)) {
        // The filter is applied here because the lookup gives only row ids. A row id names at most
        // one row, so an empty result means that the row was filtered out.
        const std::optional<LibraryResource> row = connection.selectOne<LibraryResourcesTable>(
            QStringLiteral("WHERE rowid = ? AND missing_since IS NULL AND NOT (path LIKE '.private/%')"), {rowid});
        if (!row) continue;
        if (StorePrivate::isPrivate(connection, row->deviceId, row->assetId)) return std::nullopt;
        return row->path;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> StoreLookups::existingPathFor(QString sha256, qint64 size) {
    return context_->run(JobKind::read, &StoreLookups::existingPathFor, sha256, size);
}

std::optional<RecoveredFile> StoreLookups::findRecoveredFile(DatabaseConnection& connection, const QString& sha256,
                                                             qint64 size, const QString& folder) {
    // The device id "recovered" limits the search to items filed under that id instead of a
    // phone's. In the SQL text the ESCAPE character is a single backslash, the one
    // belowFolderPattern writes; without the clause SQLite's LIKE has no escape character, and a
    // folder with "_" or "%" in its name would not match its own files.
    const QList<LibraryResource> rows = connection.select<LibraryResourcesTable>(
        QStringLiteral("WHERE device_id = ? AND sha256 = ? AND size = ? AND path LIKE ? ESCAPE '\\' "
                       "AND missing_since IS NULL LIMIT 1"),
        {QStringLiteral("recovered"), sha256, size, belowFolderPattern(folder)});
    if (rows.isEmpty()) return std::nullopt;
    return RecoveredFile{{rows.first().deviceId, rows.first().assetId}, rows.first().path};
}

QCoro::Task<std::optional<RecoveredFile>> StoreLookups::findRecoveredFile(QString sha256, qint64 size, QString folder) {
    return context_->run(JobKind::read, &StoreLookups::findRecoveredFile, sha256, size, folder);
}

QList<ResourceCopy> StoreLookups::copiesOf(DatabaseConnection& connection, const QString& deviceId,
                                           const QString& assetId) {
    return connection.select<ResourceCopiesTable>(QStringLiteral("WHERE ") + kOfItem, {deviceId, assetId});
}

QCoro::Task<QList<ResourceCopy>> StoreLookups::copiesOf(QString deviceId, QString assetId) {
    return context_->run(JobKind::read, &StoreLookups::copiesOf, deviceId, assetId);
}

// Missing files are included, since the query does not look at missing_since. The order by commit
// time matters to itemCopies, which takes the first entry as the item's earliest file.
QList<ItemFile> StoreLookups::itemFiles(DatabaseConnection& connection, const QString& deviceId,
                                        const QString& assetId) {
    QList<ItemFile> files;
    for (const LibraryResource& row : connection.select<LibraryResourcesTable>(
             QStringLiteral("WHERE device_id = ? AND asset_id = ? ORDER BY committed_at ASC"), {deviceId, assetId}))
        files.append(itemFileOf(row.kind, row.path, row.size, row.sha256, row.takenAt));
    return files;
}

QCoro::Task<QList<ItemFile>> StoreLookups::itemFiles(QString deviceId, QString assetId) {
    return context_->run(JobKind::read, &StoreLookups::itemFiles, deviceId, assetId);
}

QList<ItemFile> StoreLookups::itemCopies(DatabaseConnection& connection, const QString& deviceId,
                                         const QString& assetId) {
    const QList<ResourceCopy> copies = copiesOf(connection, deviceId, assetId);
    const QList<ItemFile> files = itemFiles(connection, deviceId, assetId);
    // All copies get the capture time of the main file committed first, even if that file is now
    // missing. An item with copies but no main file row gets the first day of year 0 as a
    // placeholder.
    const DateTime takenAt = files.isEmpty() ? DateTime::fromLocal(0, 1, 1) : files.first().takenAt;
    QList<ItemFile> result;
    for (const ResourceCopy& copy : copies)
        result.append(itemFileOf(copy.kind, copy.path, copy.size, copy.sha256, takenAt));
    return result;
}

QCoro::Task<QList<ItemFile>> StoreLookups::itemCopies(QString deviceId, QString assetId) {
    return context_->run(JobKind::read, &StoreLookups::itemCopies, deviceId, assetId);
}

// A row counts even when its file is marked missing. One match is enough, hence the LIMIT.
bool StoreLookups::hasPlacedFiles(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) {
    return !connection
                .select<LibraryResourcesTable>(
                    QStringLiteral("WHERE device_id = ? AND asset_id = ? AND placed = 1 LIMIT 1"), {deviceId, assetId})
                .isEmpty();
}

QCoro::Task<bool> StoreLookups::hasPlacedFiles(QString deviceId, QString assetId) {
    return context_->run(JobKind::read, &StoreLookups::hasPlacedFiles, deviceId, assetId);
}

// Gives the size of the file as the phone would send it, which for a split motion photo is not the
// size in the photo's row. Without a present file of the kind the size is unknown.
std::optional<qint64> StoreLookups::knownResourceSize(DatabaseConnection& connection, const QString& deviceId,
                                                      const QString& assetId, ResourceKind kind) {
    // Kept as one condition because it is used twice with different kinds: for the requested file,
    // and for the paired video of a split photo.
    const QString presentOfKind = QStringLiteral("WHERE ") + kOfItemKind + QStringLiteral(" AND missing_since IS NULL");
    const auto row = connection.selectOne<LibraryResourcesTable>(presentOfKind, {deviceId, assetId, dbName(kind)});
    if (!row) return std::nullopt;
    if (kind == ResourceKind::photo) {
        // A split motion photo's rows point at its still and video; the phone still sends the whole file.
        const auto motion = StoreMotion::findMotionPhoto(connection, deviceId, assetId);
        // At the stage "files" the motion photo's record does not change the answer, and the size
        // in the photo's own row is used.
        if (motion && motion->stage != name(MotionStage::files)) {
            // The still alone does not make up the original, so with its video missing the whole
            // file counts as not held.
            if (!connection.selectOne<LibraryResourcesTable>(presentOfKind,
                                                             {deviceId, assetId, dbName(ResourceKind::pairedVideo)}))
                return std::nullopt;
            // For example, a 5 MB original split into a 3 MB still and a 2 MB video is reported as
            // 5 MB, where the photo's row would say 3 MB.
            return motion->originalSize;
        }
    }
    return row->size;
}

QCoro::Task<std::optional<qint64>> StoreLookups::knownResourceSize(QString deviceId, QString assetId,
                                                                   ResourceKind kind) {
    return context_->run(JobKind::read, &StoreLookups::knownResourceSize, deviceId, assetId, kind);
}

// Gathers sizes under two different keys: the files and the motion photo belong to the library's
// item, while the origins row is found by the phone's own device and asset id. Sizes that occur in
// more than one source appear once.
QSet<qint64> StoreLookups::knownSizesFor(DatabaseConnection& connection, const QString& phoneDeviceId,
                                         const QString& phoneAssetId, const ItemId& item) {
    QSet<qint64> sizes;
    for (const ItemFile& file : itemFiles(connection, item.deviceId, item.assetId)) sizes.insert(file.size);
    // The original's size is added at any stage of the split, beside the sizes of the item's
    // current files.
    if (const auto motion = StoreMotion::findMotionPhoto(connection, item.deviceId, item.assetId))
        sizes.insert(motion->originalSize);
    const auto origin =
        connection.selectOne<OriginsTable>(QStringLiteral("WHERE ") + kOfItem, {phoneDeviceId, phoneAssetId});
    if (origin && origin->sizes) {
        // The sizes are stored as text separated by commas. "1200,,x,3400" adds 1200 and 3400;
        // parts that are not numbers are skipped without failing the lookup.
        for (const QString& part : origin->sizes->split(QLatin1Char(','))) {
            bool ok = false;
            const qint64 size = part.toLongLong(&ok);
            if (ok) sizes.insert(size);
        }
    }
    return sizes;
}

QCoro::Task<QSet<qint64>> StoreLookups::knownSizesFor(QString phoneDeviceId, QString phoneAssetId, ItemId item) {
    return context_->run(JobKind::read, &StoreLookups::knownSizesFor, phoneDeviceId, phoneAssetId, item);
}

// Finds another item of the same phone that consists of just this video. The query narrows by
// kind, media type and exact size; the loop then checks the name, that the item has no other file,
// and that it is not in the trash. The first candidate to pass is taken, in no set order.
std::optional<VideoTwin> StoreLookups::findLoneVideoTwin(DatabaseConnection& connection, const QString& deviceId,
                                                         const QString& assetId, const QString& videoName,
                                                         qint64 videoSize) {
    // Without a real size, the name would be the only thing left to tell one video from another.
    if (videoSize <= 0) return std::nullopt;
    const QString video = dbName(ResourceKind::video);
    const QList<LibraryResource> candidates = connection.select<LibraryResourcesTable>(
        QStringLiteral("WHERE device_id = ? AND NOT (asset_id = ?) AND kind = ? AND media_type = ? AND size = ? "
                       "AND missing_since IS NULL"),
        {deviceId, assetId, video, name(MediaType::video), videoSize});
    for (const LibraryResource& row : candidates) {
        // Compared here and not in the SQL because Qt ignores case for letters beyond ASCII too,
        // which SQLite does not do by default. A row with no recorded name is treated as having an
        // empty one.
        if (row.originalFilename.value_or(QString()).compare(videoName, Qt::CaseInsensitive) != 0) continue;
        const SqlArgs item{row.deviceId, row.assetId};
        // The count includes missing files, so a video whose companion file is only missing for
        // now is not taken for a lone one. The one row allowed is the candidate itself.
        if (connection.queryValue<qint64>(QStringLiteral("SELECT COUNT(*) FROM library_resources WHERE ") + kOfItem,
                                          item) != 1)
            continue;
        if (connection.selectOne<TrashedItemsTable>(QStringLiteral("WHERE ") + kOfItem, item)) continue;
        return VideoTwin{row.assetId, itemFileOf(video, row.path, row.size, row.sha256, row.takenAt)};
    }
    return std::nullopt;
}

QCoro::Task<std::optional<VideoTwin>> StoreLookups::findLoneVideoTwin(QString deviceId, QString assetId,
                                                                      QString videoName, qint64 videoSize) {
    return context_->run(JobKind::read, &StoreLookups::findLoneVideoTwin, deviceId, assetId, videoName, videoSize);
}

// A private item that the caller may not see gives the same empty answer as an unknown one, so the
// result does not reveal that it exists.
std::optional<ApiItem> StoreLookups::itemDetail(DatabaseConnection& connection, const QString& deviceId,
                                                const QString& assetId, bool includePrivate) {
    if (!includePrivate && StorePrivate::isPrivate(connection, deviceId, assetId)) return std::nullopt;
    const SqlArgs item{deviceId, assetId};
    // The version row is what makes an item known here. Deleting an item's rows leaves its
    // version, so a deleted item passes this check and reaches fromRows with no resources.
    const auto version = connection.selectOne<ItemVersionsTable>(QStringLiteral("WHERE ") + kOfItem, item);
    if (!version) return std::nullopt;
    const QList<LibraryResource> resources = connection.select<LibraryResourcesTable>(
        QStringLiteral("WHERE device_id = ? AND asset_id = ? AND missing_since IS NULL"), item);
    QList<ItemId> origins;
    // These are the phone assets recorded as being this item, so the search goes by the item
    // columns and not by the row's own device and asset id.
    for (const Origin& origin :
         connection.select<OriginsTable>(QStringLiteral("WHERE item_device_id = ? AND item_asset_id = ?"), item))
        origins.append({origin.deviceId, origin.assetId});
    const auto trashed = connection.selectOne<TrashedItemsTable>(QStringLiteral("WHERE ") + kOfItem, item);
    return ApiItem::fromRows(*version, resources, origins,
                             trashed ? std::optional<DateTime>(trashed->trashedAt) : std::nullopt,
                             StoreMotion::findMotionPhoto(connection, deviceId, assetId));
}

QCoro::Task<std::optional<ApiItem>> StoreLookups::itemDetail(QString deviceId, QString assetId, bool includePrivate) {
    return context_->run(JobKind::read, &StoreLookups::itemDetail, deviceId, assetId, includePrivate);
}

// Gives the versions numbered above `since`, lowest first, and the number to pass as `since` for
// the next page. Each version on the page yields exactly one entry, a full item or a tombstone, so
// a reader that follows the pages hears of items that can no longer be shown as well.
ChangesPage StoreLookups::changesSince(DatabaseConnection& connection, qint64 since, int limit,
                                       const QString& phoneId) {
    // A negative LIMIT would mean no limit at all.
    const int pageSize = std::clamp(limit, 1, kMaxPageSize);
    // One row more than the page holds is read to learn whether anything follows, without a count.
    // With a page size of 100, a 101st row sets `more` and is then dropped.
    QList<ItemVersion> page = connection.select<ItemVersionsTable>(
        QStringLiteral("WHERE seq > ? ORDER BY seq ASC LIMIT ?"), {since, qint64(pageSize) + 1});
    const bool more = page.size() > pageSize;
    // Handing `since` back keeps the reader's position when nothing is new.
    if (page.isEmpty()) return ChangesPage{{}, since, false};
    // The extra row must go before the last number is read below; otherwise the reader's position
    // would move past a version it was never given.
    if (more) page.resize(pageSize);
    const qint64 last = page.last().seq;

    // Five reads bounded by the page's versions, whatever the page's size.
    const SqlArgs range{since, last};
    // The bounds match the page exactly, because the page is every version above `since` up to
    // `last`. The text ends inside the WHERE clause, so a caller can append further conditions
    // with AND.
    const auto joined = [](const QString& columns, const QString& table) {
        return QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM item_versions v JOIN ") + table +
               QStringLiteral(
                   " x ON x.device_id = v.device_id AND x.asset_id = v.asset_id WHERE v.seq > ? AND v.seq <= ?");
    };
    QHash<ItemId, QList<LibraryResource>> resources;
    for (const LibraryResource& row : connection.queryRows<LibraryResourcesTable>(
             joined(QStringLiteral("x.*"), QStringLiteral("library_resources")) +
                 QStringLiteral(" AND x.missing_since IS NULL"),
             range))
        resources[{row.deviceId, row.assetId}].append(row);
    QHash<ItemId, DateTime> trashed;
    for (const TrashedItem& row :
         connection.queryRows<TrashedItemsTable>(joined(QStringLiteral("x.*"), QStringLiteral("trashed_items")), range))
        trashed.insert({row.deviceId, row.assetId}, row.trashedAt);
    QHash<ItemId, MotionPhoto> motion;
    for (const MotionPhoto& row :
         connection.queryRows<MotionPhotosTable>(joined(QStringLiteral("x.*"), QStringLiteral("motion_photos")), range))
        motion.insert({row.deviceId, row.assetId}, row);
    QSet<ItemId> hidden;
    for (const PrivateItem& row :
         connection.queryRows<PrivateItemsTable>(joined(QStringLiteral("x.*"), QStringLiteral("private_items")), range))
        hidden.insert({row.deviceId, row.assetId});
    // origins has no index on the item it names, so it is read once and matched against the page's items
    // (a join would look up every origins row in item_versions).
    QHash<ItemId, QList<ItemId>> origins;
    connection.query(QStringLiteral("SELECT device_id, asset_id, item_device_id, item_asset_id FROM origins WHERE "
                                    "(item_device_id, item_asset_id) IN (SELECT device_id, asset_id FROM item_versions "
                                    "WHERE seq > ? AND seq <= ?)"),
                     range, [&](const ResultRow& row) {
                         // Keyed by the item named in the row (columns 2 and 3), with the phone's
                         // own pair as the value.
                         origins[{row.text(2), row.text(3)}].append({row.text(0), row.text(1)});
                     });

    ChangesPage result{{}, last, more};
    for (const ItemVersion& version : page) {
        const ItemId item{version.deviceId, version.assetId};
        const QList<LibraryResource> present = resources.value(item);
        // A private item with no present file is not handled here and takes the common path below.
        if (hidden.contains(item) && !present.isEmpty()) {
            // The requesting phone learns only that its own copies went out of sight.
            QList<ItemId> own;
            // The item's own id may be the phone's, so it is tested along with the origins. For
            // item A/1 with origins B/7 and C/9, phone B is told only of B/7. A phone that holds
            // none of them still gets the tombstone, with an empty list.
            for (const ItemId& pair : QList<ItemId>{item} + origins.value(item))
                if (pair.deviceId == phoneId) own.append(pair);
            result.items.append(ApiItem::tombstone(version, true, own));
            continue;
        }
        const auto trashedAt = trashed.constFind(item);
        const auto motionPhoto = motion.constFind(item);
        const auto built =
            ApiItem::fromRows(version, present, origins.value(item),
                              trashedAt != trashed.cend() ? std::optional<DateTime>(*trashedAt) : std::nullopt,
                              motionPhoto != motion.cend() ? std::optional<MotionPhoto>(*motionPhoto) : std::nullopt);
        // An item that cannot be built, for instance one with nothing left to show, still takes
        // its place on the page as a tombstone that names no pairs.
        result.items.append(built ? *built : ApiItem::tombstone(version, false, {}));
    }
    return result;
}

QCoro::Task<ChangesPage> StoreLookups::changesSince(qint64 since, int limit, QString phoneId) {
    return context_->run(JobKind::read, &StoreLookups::changesSince, since, limit, phoneId);
}

// Pages like changesSince, but over private items alone: the join comes before the LIMIT, so other
// items do not use up the page. There are no tombstones, so an item that is no longer private
// simply stops appearing.
ChangesPage StoreLookups::privateItemsPage(DatabaseConnection& connection, qint64 since, int limit) {
    const int pageSize = std::clamp(limit, 1, kMaxPageSize);
    QList<ItemVersion> page = connection.queryRows<ItemVersionsTable>(
        QStringLiteral("SELECT v.* FROM item_versions v JOIN private_items p ON p.device_id = v.device_id AND "
                       "p.asset_id = v.asset_id WHERE v.seq > ? ORDER BY v.seq ASC LIMIT ?"),
        {since, qint64(pageSize) + 1});
    const bool more = page.size() > pageSize;
    if (more) page.resize(pageSize);
    // The position comes from the versions read, not from the items kept below. With a page size
    // of 2 and versions 10, 12 and 15, where 12 is trashed, the page holds one item, the position
    // is 12 and `more` is true. Readers must therefore go by `more` and not by the number of
    // items.
    ChangesPage result{{}, page.isEmpty() ? since : page.last().seq, more};
    for (const ItemVersion& version : page) {
        // Private items must be asked for explicitly, or itemDetail would refuse every one. It
        // runs its own queries for each version, so the cost grows with the page, unlike the fixed
        // set of reads in changesSince.
        std::optional<ApiItem> item = itemDetail(connection, version.deviceId, version.assetId, true);
        if (item && !item->trashedAt) result.items.append(std::move(*item));
    }
    return result;
}

QCoro::Task<ChangesPage> StoreLookups::privateItemsPage(qint64 since, int limit) {
    return context_->run(JobKind::read, &StoreLookups::privateItemsPage, since, limit);
}

}  // namespace tl
