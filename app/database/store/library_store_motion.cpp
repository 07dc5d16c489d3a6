// Motion-photo rows and the library's own settings.

#include "app/database/store/library_path.h"
#include "app/database/store/library_store.h"
#include "app/database/store/store_sql.h"

#include <algorithm>

namespace tl {
namespace {

const QString kLayoutKey = QStringLiteral("layout");
const QString kMotionScanKey = QStringLiteral("motion_scan");
const QString kAppLockKey = QStringLiteral("app_lock");

}  // namespace

std::optional<QString> LibraryStore::readLibrarySetting(DatabaseConnection& connection, const QString& key) const {
    const auto row = connection.selectOne<LibrarySettingsTable>(QStringLiteral("WHERE \"key\" = ?"), {key});
    if (!row) return std::nullopt;
    return row->value;
}

qint64 LibraryStore::readLibraryNumber(DatabaseConnection& connection, const QString& key) const {
    bool ok = false;
    const qint64 number = readLibrarySetting(connection, key).value_or(QString()).toLongLong(&ok);
    return ok ? number : 0;
}

void LibraryStore::writeLibrarySetting(DatabaseConnection& connection, const QString& key,
                                       const std::optional<QString>& value) const {
    if (value) {
        connection.upsert(LibrarySettingsCompanion::insert({.key = key, .value = *value}));
    } else {
        connection.deleteWhere<LibrarySettingsTable>(QStringLiteral("\"key\" = ?"), {key});
    }
}

std::optional<MotionPhoto> LibraryStore::findMotionPhoto(DatabaseConnection& connection, const QString& deviceId,
                                                         const QString& assetId) const {
    return connection.selectOne<MotionPhotosTable>(QStringLiteral("WHERE ") + kOfItem, {deviceId, assetId});
}

QCoro::Task<std::optional<MotionPhoto>> LibraryStore::findMotionPhoto(QString deviceId, QString assetId) {
    return database_->read([this, deviceId, assetId](DatabaseConnection& connection) {
        return findMotionPhoto(connection, deviceId, assetId);
    });
}

QList<MotionPhoto> LibraryStore::unfinishedMotionPhotos(DatabaseConnection& connection) const {
    return connection.select<MotionPhotosTable>(QStringLiteral("WHERE NOT (stage = ?)"), {name(MotionStage::done)});
}

QCoro::Task<QList<MotionPhoto>> LibraryStore::unfinishedMotionPhotos() {
    return database_->read([this](DatabaseConnection& connection) { return unfinishedMotionPhotos(connection); });
}

int LibraryStore::setMotionStage(DatabaseConnection& connection, const MotionPhoto& row, MotionStage stage) const {
    return connection.update(MotionPhotosCompanion{.stage = name(stage)}, kOfItem, {row.deviceId, row.assetId});
}

QCoro::Task<int> LibraryStore::setMotionStage(MotionPhoto row, MotionStage stage) {
    return database_->write(
        [this, row, stage](DatabaseConnection& connection) { return setMotionStage(connection, row, stage); });
}

int LibraryStore::markMotionDone(DatabaseConnection& connection, const MotionPhoto& row) const {
    return setMotionStage(connection, row, MotionStage::done);
}

QCoro::Task<int> LibraryStore::markMotionDone(MotionPhoto row) {
    return database_->write([this, row](DatabaseConnection& connection) { return markMotionDone(connection, row); });
}

int LibraryStore::deleteMotionPhoto(DatabaseConnection& connection, const MotionPhoto& row) const {
    return connection.deleteWhere<MotionPhotosTable>(kOfItem, {row.deviceId, row.assetId});
}

QCoro::Task<int> LibraryStore::deleteMotionPhoto(MotionPhoto row) {
    return database_->write([this, row](DatabaseConnection& connection) { return deleteMotionPhoto(connection, row); });
}

std::optional<LibraryResource> LibraryStore::splittablePhoto(DatabaseConnection& connection, const QString& deviceId,
                                                             const QString& assetId) const {
    if (findMotionPhoto(connection, deviceId, assetId)) return std::nullopt;
    const QList<LibraryResource> rows = connection.select<LibraryResourcesTable>(
        QStringLiteral("WHERE device_id = ? AND asset_id = ? AND missing_since IS NULL"), {deviceId, assetId});
    const QString photoKind = dbName(ResourceKind::photo);
    const auto photo =
        std::find_if(rows.begin(), rows.end(), [&](const LibraryResource& row) { return row.kind == photoKind; });
    if (photo == rows.end() || photo->mediaType != name(MediaType::photo)) return std::nullopt;
    const QString alternateKind = dbName(ResourceKind::alternatePhoto);
    if (!std::all_of(rows.begin(), rows.end(),
                     [&](const LibraryResource& row) { return row.kind == photoKind || row.kind == alternateKind; }))
        return std::nullopt;
    static const QStringList splittable{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".heic"),
                                        QStringLiteral(".heif"), QStringLiteral(".avif")};
    if (!splittable.contains(extensionOf(lastSegment(photo->path)).toLower())) return std::nullopt;
    // The split rewrites the file, so no other row or copy may name it.
    if (connection.select<LibraryResourcesTable>(QStringLiteral("WHERE path = ? LIMIT 2"), {photo->path}).size() > 1 ||
        !connection.select<ResourceCopiesTable>(QStringLiteral("WHERE path = ? LIMIT 1"), {photo->path}).isEmpty())
        return std::nullopt;
    return *photo;
}

QCoro::Task<std::optional<LibraryResource>> LibraryStore::splittablePhoto(QString deviceId, QString assetId) {
    return database_->read([this, deviceId, assetId](DatabaseConnection& connection) {
        return splittablePhoto(connection, deviceId, assetId);
    });
}

bool LibraryStore::recordMotionPhoto(DatabaseConnection& connection, const LibraryResource& photo,
                                     const MotionPhotosCompanion& motionPhoto) const {
    return connection.transaction([&] {
        const auto current = connection.selectOne<LibraryResourcesTable>(
            QStringLiteral("WHERE ") + kOfItemKind, {photo.deviceId, photo.assetId, dbName(ResourceKind::photo)});
        if (!current || current->path != photo.path || current->sha256 != photo.sha256) return false;
        if (findMotionPhoto(connection, photo.deviceId, photo.assetId)) return false;
        if (isPathKnown(connection, motionPhoto.videoPath.value().value_or(QString()))) return false;
        connection.insert(motionPhoto);
        return true;
    });
}

QCoro::Task<bool> LibraryStore::recordMotionPhoto(LibraryResource photo, MotionPhotosCompanion motionPhoto) {
    return database_->transaction([this, photo, motionPhoto](DatabaseConnection& connection) {
        return recordMotionPhoto(connection, photo, motionPhoto);
    });
}

void LibraryStore::recordMotionSplit(DatabaseConnection& connection, const MotionPhoto& row) const {
    connection.transaction([&] {
        const SqlArgs photoKey{row.deviceId, row.assetId, dbName(ResourceKind::photo)};
        const auto photo =
            connection.selectOne<LibraryResourcesTable>(QStringLiteral("WHERE ") + kOfItemKind, photoKey);
        if (!photo) throw StateError("The split motion photo has no photo row");
        // An empty file name counts as none, so the video never gets a name that is only an extension.
        const QString displayName =
            photo->originalFilename.value_or(QString()).isEmpty() ? lastSegment(photo->path) : *photo->originalFilename;
        const QString livePhoto = name(MediaType::livePhoto);
        connection.update(
            LibraryResourcesCompanion{.mediaType = livePhoto, .size = row.stillSize, .sha256 = row.stillSha256},
            kOfItemKind, photoKey);
        markLivePhoto(connection, row.deviceId, row.assetId);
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
             .committedAt = now(),
             .originalFilename = withoutExtension(displayName) + extensionOf(lastSegment(row.videoPath)),
             .missingSince = std::nullopt}));
        setMotionStage(connection, row, MotionStage::copies);
        bumpItemVersion(connection, row.deviceId, row.assetId);
    });
}

QCoro::Task<void> LibraryStore::recordMotionSplit(MotionPhoto row) {
    return database_->transaction([this, row](DatabaseConnection& connection) { recordMotionSplit(connection, row); });
}

LibraryLayout LibraryStore::readLayout(DatabaseConnection& connection) const {
    return libraryLayoutFromStorageKey(readLibrarySetting(connection, kLayoutKey));
}

QCoro::Task<LibraryLayout> LibraryStore::readLayout() {
    return database_->read([this](DatabaseConnection& connection) { return readLayout(connection); });
}

void LibraryStore::writeLayout(DatabaseConnection& connection, LibraryLayout layout) const {
    writeLibrarySetting(connection, kLayoutKey, storageKey(layout));
}

QCoro::Task<void> LibraryStore::writeLayout(LibraryLayout layout) {
    return database_->write([this, layout](DatabaseConnection& connection) { writeLayout(connection, layout); });
}

qint64 LibraryStore::readMotionScan(DatabaseConnection& connection) const {
    return readLibraryNumber(connection, kMotionScanKey);
}

QCoro::Task<qint64> LibraryStore::readMotionScan() {
    return database_->read([this](DatabaseConnection& connection) { return readMotionScan(connection); });
}

void LibraryStore::writeMotionScan(DatabaseConnection& connection, qint64 cursor) const {
    writeLibrarySetting(connection, kMotionScanKey, QString::number(cursor));
}

QCoro::Task<void> LibraryStore::writeMotionScan(qint64 cursor) {
    return database_->write([this, cursor](DatabaseConnection& connection) { writeMotionScan(connection, cursor); });
}

std::optional<QString> LibraryStore::readAppLockRecord(DatabaseConnection& connection) const {
    return readLibrarySetting(connection, kAppLockKey);
}

QCoro::Task<std::optional<QString>> LibraryStore::readAppLockRecord() {
    return database_->read([this](DatabaseConnection& connection) { return readAppLockRecord(connection); });
}

void LibraryStore::writeAppLockRecord(DatabaseConnection& connection, const std::optional<QString>& record) const {
    writeLibrarySetting(connection, kAppLockKey, record);
}

QCoro::Task<void> LibraryStore::writeAppLockRecord(std::optional<QString> record) {
    return database_->write([this, record](DatabaseConnection& connection) { writeAppLockRecord(connection, record); });
}

}  // namespace tl
