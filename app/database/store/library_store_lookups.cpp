// Items found by content or by key, and the change feed that phones read.

#include "app/database/store/library_store.h"
#include "app/database/store/store_sql.h"

#include <QHash>

#include <algorithm>

namespace tl {
namespace {

ItemFile itemFileOf(const QString& kind, const QString& path, qint64 size, const QString& sha256,
                    const DateTime& takenAt) {
    return ItemFile{resourceKindFromDbName(kind), path, size, sha256, takenAt};
}

// The LIKE pattern of everything below a folder, with the folder's own "\", "%" and "_" taken literally.
QString belowFolderPattern(const QString& folder) {
    QString pattern;
    for (const QChar c : folder) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_')) pattern += QLatin1Char('\\');
        pattern += c;
    }
    return pattern + QStringLiteral("/%");
}

}  // namespace

std::optional<LibraryResource> LibraryStore::findByContent(DatabaseConnection& connection, const QString& sha256,
                                                           qint64 size) const {
    const QList<LibraryResource> present = connection.select<LibraryResourcesTable>(
        QStringLiteral("WHERE sha256 = ? AND size = ? AND missing_since IS NULL LIMIT 1"), {sha256, size});
    if (!present.isEmpty()) return present.first();
    // The content may be the original of a split motion photo, whose still then stands for it.
    const QList<MotionPhoto> split = connection.select<MotionPhotosTable>(
        QStringLiteral("WHERE original_sha256 = ? AND original_size = ? LIMIT 1"), {sha256, size});
    if (split.isEmpty()) return std::nullopt;
    return connection.selectOne<LibraryResourcesTable>(
        QStringLiteral("WHERE device_id = ? AND asset_id = ? AND kind = ? AND missing_since IS NULL"),
        {split.first().deviceId, split.first().assetId, dbName(ResourceKind::photo)});
}

QCoro::Task<std::optional<LibraryResource>> LibraryStore::findByContent(QString sha256, qint64 size) {
    return database_->read(
        [this, sha256, size](DatabaseConnection& connection) { return findByContent(connection, sha256, size); });
}

std::optional<QString> LibraryStore::existingPathFor(DatabaseConnection& connection, const QString& sha256,
                                                     qint64 size) const {
    const QList<LibraryResource> rows = connection.select<LibraryResourcesTable>(
        QStringLiteral(
            "WHERE sha256 = ? AND size = ? AND missing_since IS NULL AND NOT (path LIKE '.private/%') LIMIT 1"),
        {sha256, size});
    if (rows.isEmpty() || isPrivate(connection, rows.first().deviceId, rows.first().assetId)) return std::nullopt;
    return rows.first().path;
}

QCoro::Task<std::optional<QString>> LibraryStore::existingPathFor(QString sha256, qint64 size) {
    return database_->read(
        [this, sha256, size](DatabaseConnection& connection) { return existingPathFor(connection, sha256, size); });
}

std::optional<RecoveredFile> LibraryStore::findRecoveredFile(DatabaseConnection& connection, const QString& sha256,
                                                             qint64 size, const QString& folder) const {
    const QList<LibraryResource> rows = connection.select<LibraryResourcesTable>(
        QStringLiteral("WHERE device_id = ? AND sha256 = ? AND size = ? AND path LIKE ? ESCAPE '\\' "
                       "AND missing_since IS NULL LIMIT 1"),
        {QStringLiteral("recovered"), sha256, size, belowFolderPattern(folder)});
    if (rows.isEmpty()) return std::nullopt;
    return RecoveredFile{{rows.first().deviceId, rows.first().assetId}, rows.first().path};
}

QCoro::Task<std::optional<RecoveredFile>> LibraryStore::findRecoveredFile(QString sha256, qint64 size, QString folder) {
    return database_->read([this, sha256, size, folder](DatabaseConnection& connection) {
        return findRecoveredFile(connection, sha256, size, folder);
    });
}

QList<ResourceCopy> LibraryStore::copiesOf(DatabaseConnection& connection, const QString& deviceId,
                                           const QString& assetId) const {
    return connection.select<ResourceCopiesTable>(QStringLiteral("WHERE ") + kOfItem, {deviceId, assetId});
}

QCoro::Task<QList<ResourceCopy>> LibraryStore::copiesOf(QString deviceId, QString assetId) {
    return database_->read(
        [this, deviceId, assetId](DatabaseConnection& connection) { return copiesOf(connection, deviceId, assetId); });
}

QList<ItemFile> LibraryStore::itemFiles(DatabaseConnection& connection, const QString& deviceId,
                                        const QString& assetId) const {
    QList<ItemFile> files;
    for (const LibraryResource& row : connection.select<LibraryResourcesTable>(
             QStringLiteral("WHERE device_id = ? AND asset_id = ? ORDER BY committed_at ASC"), {deviceId, assetId}))
        files.append(itemFileOf(row.kind, row.path, row.size, row.sha256, row.takenAt));
    return files;
}

QCoro::Task<QList<ItemFile>> LibraryStore::itemFiles(QString deviceId, QString assetId) {
    return database_->read(
        [this, deviceId, assetId](DatabaseConnection& connection) { return itemFiles(connection, deviceId, assetId); });
}

QList<ItemFile> LibraryStore::itemCopies(DatabaseConnection& connection, const QString& deviceId,
                                         const QString& assetId) const {
    const QList<ResourceCopy> copies = copiesOf(connection, deviceId, assetId);
    const QList<ItemFile> files = itemFiles(connection, deviceId, assetId);
    const DateTime takenAt = files.isEmpty() ? DateTime::fromLocal(0, 1, 1) : files.first().takenAt;
    QList<ItemFile> result;
    for (const ResourceCopy& copy : copies)
        result.append(itemFileOf(copy.kind, copy.path, copy.size, copy.sha256, takenAt));
    return result;
}

QCoro::Task<QList<ItemFile>> LibraryStore::itemCopies(QString deviceId, QString assetId) {
    return database_->read([this, deviceId, assetId](DatabaseConnection& connection) {
        return itemCopies(connection, deviceId, assetId);
    });
}

bool LibraryStore::hasPlacedFiles(DatabaseConnection& connection, const QString& deviceId,
                                  const QString& assetId) const {
    return !connection
                .select<LibraryResourcesTable>(
                    QStringLiteral("WHERE device_id = ? AND asset_id = ? AND placed = 1 LIMIT 1"), {deviceId, assetId})
                .isEmpty();
}

QCoro::Task<bool> LibraryStore::hasPlacedFiles(QString deviceId, QString assetId) {
    return database_->read([this, deviceId, assetId](DatabaseConnection& connection) {
        return hasPlacedFiles(connection, deviceId, assetId);
    });
}

std::optional<qint64> LibraryStore::knownResourceSize(DatabaseConnection& connection, const QString& deviceId,
                                                      const QString& assetId, ResourceKind kind) const {
    const QString presentOfKind = QStringLiteral("WHERE ") + kOfItemKind + QStringLiteral(" AND missing_since IS NULL");
    const auto row = connection.selectOne<LibraryResourcesTable>(presentOfKind, {deviceId, assetId, dbName(kind)});
    if (!row) return std::nullopt;
    if (kind == ResourceKind::photo) {
        // A split motion photo's rows point at its still and video; the phone still sends the whole file.
        const auto motion = findMotionPhoto(connection, deviceId, assetId);
        if (motion && motion->stage != name(MotionStage::files)) {
            if (!connection.selectOne<LibraryResourcesTable>(presentOfKind,
                                                             {deviceId, assetId, dbName(ResourceKind::pairedVideo)}))
                return std::nullopt;
            return motion->originalSize;
        }
    }
    return row->size;
}

QCoro::Task<std::optional<qint64>> LibraryStore::knownResourceSize(QString deviceId, QString assetId,
                                                                   ResourceKind kind) {
    return database_->read([this, deviceId, assetId, kind](DatabaseConnection& connection) {
        return knownResourceSize(connection, deviceId, assetId, kind);
    });
}

QSet<qint64> LibraryStore::knownSizesFor(DatabaseConnection& connection, const QString& phoneDeviceId,
                                         const QString& phoneAssetId, const ItemId& item) const {
    QSet<qint64> sizes;
    for (const ItemFile& file : itemFiles(connection, item.deviceId, item.assetId)) sizes.insert(file.size);
    if (const auto motion = findMotionPhoto(connection, item.deviceId, item.assetId))
        sizes.insert(motion->originalSize);
    const auto origin =
        connection.selectOne<OriginsTable>(QStringLiteral("WHERE ") + kOfItem, {phoneDeviceId, phoneAssetId});
    if (origin && origin->sizes) {
        for (const QString& part : origin->sizes->split(QLatin1Char(','))) {
            bool ok = false;
            const qint64 size = part.toLongLong(&ok);
            if (ok) sizes.insert(size);
        }
    }
    return sizes;
}

QCoro::Task<QSet<qint64>> LibraryStore::knownSizesFor(QString phoneDeviceId, QString phoneAssetId, ItemId item) {
    return database_->read([this, phoneDeviceId, phoneAssetId, item](DatabaseConnection& connection) {
        return knownSizesFor(connection, phoneDeviceId, phoneAssetId, item);
    });
}

std::optional<VideoTwin> LibraryStore::findLoneVideoTwin(DatabaseConnection& connection, const QString& deviceId,
                                                         const QString& assetId, const QString& videoName,
                                                         qint64 videoSize) const {
    if (videoSize <= 0) return std::nullopt;
    const QString video = dbName(ResourceKind::video);
    const QList<LibraryResource> candidates = connection.select<LibraryResourcesTable>(
        QStringLiteral("WHERE device_id = ? AND NOT (asset_id = ?) AND kind = ? AND media_type = ? AND size = ? "
                       "AND missing_since IS NULL"),
        {deviceId, assetId, video, name(MediaType::video), videoSize});
    for (const LibraryResource& row : candidates) {
        if (row.originalFilename.value_or(QString()).compare(videoName, Qt::CaseInsensitive) != 0) continue;
        const SqlArgs item{row.deviceId, row.assetId};
        if (connection.queryValue<qint64>(QStringLiteral("SELECT COUNT(*) FROM library_resources WHERE ") + kOfItem,
                                          item) != 1)
            continue;
        if (connection.selectOne<TrashedItemsTable>(QStringLiteral("WHERE ") + kOfItem, item)) continue;
        return VideoTwin{row.assetId, itemFileOf(video, row.path, row.size, row.sha256, row.takenAt)};
    }
    return std::nullopt;
}

QCoro::Task<std::optional<VideoTwin>> LibraryStore::findLoneVideoTwin(QString deviceId, QString assetId,
                                                                      QString videoName, qint64 videoSize) {
    return database_->read([this, deviceId, assetId, videoName, videoSize](DatabaseConnection& connection) {
        return findLoneVideoTwin(connection, deviceId, assetId, videoName, videoSize);
    });
}

std::optional<ApiItem> LibraryStore::itemDetail(DatabaseConnection& connection, const QString& deviceId,
                                                const QString& assetId, bool includePrivate) const {
    if (!includePrivate && isPrivate(connection, deviceId, assetId)) return std::nullopt;
    const SqlArgs item{deviceId, assetId};
    const auto version = connection.selectOne<ItemVersionsTable>(QStringLiteral("WHERE ") + kOfItem, item);
    if (!version) return std::nullopt;
    const QList<LibraryResource> resources = connection.select<LibraryResourcesTable>(
        QStringLiteral("WHERE device_id = ? AND asset_id = ? AND missing_since IS NULL"), item);
    QList<ItemId> origins;
    for (const Origin& origin :
         connection.select<OriginsTable>(QStringLiteral("WHERE item_device_id = ? AND item_asset_id = ?"), item))
        origins.append({origin.deviceId, origin.assetId});
    const auto trashed = connection.selectOne<TrashedItemsTable>(QStringLiteral("WHERE ") + kOfItem, item);
    return ApiItem::fromRows(*version, resources, origins,
                             trashed ? std::optional<DateTime>(trashed->trashedAt) : std::nullopt,
                             findMotionPhoto(connection, deviceId, assetId));
}

QCoro::Task<std::optional<ApiItem>> LibraryStore::itemDetail(QString deviceId, QString assetId, bool includePrivate) {
    return database_->read([this, deviceId, assetId, includePrivate](DatabaseConnection& connection) {
        return itemDetail(connection, deviceId, assetId, includePrivate);
    });
}

ChangesPage LibraryStore::changesSince(DatabaseConnection& connection, qint64 since, int limit,
                                       const QString& phoneId) const {
    // A negative LIMIT would mean no limit at all.
    const int pageSize = std::clamp(limit, 1, kMaxPageSize);
    QList<ItemVersion> page = connection.select<ItemVersionsTable>(
        QStringLiteral("WHERE seq > ? ORDER BY seq ASC LIMIT ?"), {since, qint64(pageSize) + 1});
    const bool more = page.size() > pageSize;
    if (page.isEmpty()) return ChangesPage{{}, since, false};
    if (more) page.resize(pageSize);
    const qint64 last = page.last().seq;

    // Five reads bounded by the page's versions, whatever the page's size.
    const SqlArgs range{since, last};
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
                         origins[{row.text(2), row.text(3)}].append({row.text(0), row.text(1)});
                     });

    ChangesPage result{{}, last, more};
    for (const ItemVersion& version : page) {
        const ItemId item{version.deviceId, version.assetId};
        const QList<LibraryResource> present = resources.value(item);
        if (hidden.contains(item) && !present.isEmpty()) {
            // The requesting phone learns only that its own copies went out of sight.
            QList<ItemId> own;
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
        result.items.append(built ? *built : ApiItem::tombstone(version, false, {}));
    }
    return result;
}

QCoro::Task<ChangesPage> LibraryStore::changesSince(qint64 since, int limit, QString phoneId) {
    return database_->read([this, since, limit, phoneId](DatabaseConnection& connection) {
        return changesSince(connection, since, limit, phoneId);
    });
}

}  // namespace tl
