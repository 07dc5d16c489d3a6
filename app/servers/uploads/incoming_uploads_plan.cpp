// The backup plan: which files a phone must send, recorded as pending uploads in one transaction.

#include "app/core/app_log.h"
#include "app/core/utilities.h"
#include "app/database/library_tables.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/library_store_uploads.h"
#include "app/library/incoming_placement.h"
#include "app/servers/uploads/incoming_uploads.h"
#include "app/servers/uploads/incoming_uploads_private.h"

namespace tl {

// What the plan's transaction decided; the offsets are filled in afterwards from the part files.
struct IncomingUploads::PlanDraft {
    BackupPlan plan;
    // Paired videos to copy from another asset's file instead of asking the phone for them. They
    // are only collected here and queued once the transaction has succeeded.
    QList<TwinPair> twins;
    // Assets that came with at least one album. An asset can stand here and in `leftAlbums` at
    // once, when it left one album and is still in another. Removed assets reach neither list.
    QStringList inAlbums;
    QStringList leftAlbums;
    int removed = 0;
    int savedBack = 0;
};

namespace {

// Must stay the same text that `adoptTwins` puts into `twinFailures_`, such as "d1|a7" for device
// d1 and asset a7; otherwise a failed copy would be tried again instead of the video being
// uploaded.
QString twinKey(const QString& deviceId, const QString& assetId) { return deviceId + QLatin1Char('|') + assetId; }

// Records the asset's phone albums: with complete lists exactly those, else added to what is known. Gives
// whether the asset left any album.
bool recordAlbums(DatabaseConnection& connection, const QString& deviceId, const QString& deviceName,
                  const PlanAsset& asset, bool complete) {
    // An incomplete list without albums tells nothing about the asset. A complete one without
    // albums goes on, and replaces the known albums with none.
    if (!complete && asset.albums.isEmpty()) return false;
    const QString deviceFolder = StoreResources::deviceFolderFor(connection, deviceId, deviceName);
    QStringList folders;
    for (const QStringList& path : asset.albums) folders << albumFolderFor(deviceFolder, path);
    if (!complete) {
        StoreUploads::addAssetAlbums(connection, deviceId, asset.assetId, folders);
        return false;
    }
    return !StoreUploads::setPhoneAlbums(connection, deviceId, asset.assetId, folders).isEmpty();
}

// Tries the cheapest answer first: already covered, then a copy from a twin, then an upload. A
// result without an upload id means the phone has nothing to send; only the last case writes a
// pending row.
PlannedResource planResource(DatabaseConnection& connection, const QString& deviceId, const PlanAsset& asset,
                             const PlanResource& resource, const std::optional<QSet<qint64>>& savedBackSizes,
                             const QSet<QString>& twinFailures, const DateTime& now, QList<TwinPair>& twins) {
    const std::optional<qint64> present =
        StoreLookups::knownResourceSize(connection, deviceId, asset.assetId, resource.kind);
    // Size 0 matches whatever is there. With 5000 bytes present, a resource of 0 or 5000 is
    // covered, while one of 4000 is asked for.
    const bool anySize = resource.size == 0;
    const bool coveredByLibrary = present && (anySize || resource.size == *present);
    // An empty set differs from no set: for an asset with an origin, size 0 counts as covered even
    // if no size is known.
    const bool coveredAsSavedBack = savedBackSizes && (anySize || savedBackSizes->contains(resource.size));
    if (coveredByLibrary || coveredAsSavedBack) return PlannedResource{resource.kind, std::nullopt, 0};

    // Built before the twin check because a twin copy needs it too: `adoptTwins` takes the
    // target's name and the item from it, although no pending row is recorded.
    const UploadSession upload{uploadIdFor(deviceId, asset.assetId, resource.kind, resource.size),
                               deviceId,
                               asset.assetId,
                               resource.kind,
                               resource.originalFilename,
                               resource.size,
                               asset.takenAt,
                               asset.modifiedAt,
                               asset.mediaType};
    // A copy is considered only if the library has no such video for this asset, the asset has no
    // origin and no earlier copy failed. After a failure the next plan falls through to an
    // ordinary upload.
    if (!present && !savedBackSizes && resource.kind == ResourceKind::pairedVideo &&
        !twinFailures.contains(twinKey(deviceId, asset.assetId))) {
        if (const std::optional<VideoTwin> twin = StoreLookups::findLoneVideoTwin(
                connection, deviceId, asset.assetId, resource.originalFilename, resource.size)) {
            twins << TwinPair{upload, *twin};
            return PlannedResource{resource.kind, std::nullopt, 0};
        }
    }
    // A plan renews the upload's creation time, so that only uploads no plan asks for any more expire.
    StoreUploads::recordPendingUpload(connection, upload, now);
    // The offset is a placeholder; `planNow` sets it after the transaction.
    return PlannedResource{resource.kind, upload.uploadId, 0};
}

}  // namespace

QCoro::Task<BackupPlan> IncomingUploads::plan(QString deviceId, QString deviceName, BackupPlanRequest request) {
    TL_ASSERT_THREAD(affinity_);
    return asJob<BackupPlan>([self = shared_from_this(), deviceId, deviceName, request] {
        return self->planNow(deviceId, deviceName, request);
    });
}

QCoro::Task<BackupPlan> IncomingUploads::planNow(QString deviceId, QString deviceName, BackupPlanRequest request) {
    // Keeps the object alive across the await below, where members are used again.
    const std::shared_ptr<IncomingUploads> self = shared_from_this();
    makeFolderWithParents(incomingFolder());
    const DateTime now = store().now();
    // The transaction works on copies, so it touches no member of this object wherever it is run.
    const QSet<QString> failedTwins = twinFailures_;
    // Placed uploads whose pending rows are still to be deleted. Working from a snapshot leaves
    // ids that are added during the await for a later round.
    const QStringList settling = placedUploads_.values();
    auto decide = [deviceId, deviceName, request, now, failedTwins, settling](DatabaseConnection& connection) {
        // Comes before the assets are planned, so that a pending row this plan records under the
        // same id is not deleted again.
        for (const QString& uploadId : settling) StoreUploads::deletePendingUpload(connection, uploadId);
        PlanDraft draft;
        for (const PlanAsset& asset : request.assets) {
            PlannedAsset planned{asset.assetId, {}, false};
            // A removed asset gets an entry for each resource but no upload id, and its albums are
            // not recorded, so nothing brings it back into the library.
            if (StoreUploads::isRemovedAsset(connection, deviceId, asset.assetId)) {
                for (const PlanResource& resource : asset.resources)
                    planned.resources << PlannedResource{resource.kind, std::nullopt, 0};
                planned.removed = true;
                ++draft.removed;
                draft.plan.assets << planned;
                continue;
            }
            std::optional<QSet<qint64>> savedBackSizes;
            // An asset gets an origin when its upload matched a recovered file, see
            // `recoveredMatch`. The sizes known through that origin then count as present too.
            if (const std::optional<ItemId> origin = StoreUploads::originOf(connection, deviceId, asset.assetId)) {
                ++draft.savedBack;
                savedBackSizes = StoreLookups::knownSizesFor(connection, deviceId, asset.assetId, *origin);
            }
            // Done even when no file has to be sent, since albums can change without the asset
            // changing.
            if (recordAlbums(connection, deviceId, deviceName, asset, request.albumsComplete))
                draft.leftAlbums << asset.assetId;
            if (!asset.albums.isEmpty()) draft.inAlbums << asset.assetId;
            for (const PlanResource& resource : asset.resources)
                planned.resources << planResource(connection, deviceId, asset, resource, savedBackSizes, failedTwins,
                                                  now, draft.twins);
            draft.plan.assets << planned;
        }
        return draft;
    };
    QCoro::Task<PlanDraft> deciding = store().database().transaction(std::move(decide));
    PlanDraft draft = co_await std::move(deciding);
    // Forgotten only after the transaction succeeded; had it thrown, the ids would remain and
    // their rows be deleted next time.
    for (const QString& uploadId : settling) placedUploads_.remove(uploadId);

    int uploads = 0, resumed = 0;
    for (PlannedAsset& asset : draft.plan.assets) {
        for (PlannedResource& resource : asset.resources) {
            if (!resource.uploadId) continue;
            // Where the phone continues sending. Three uploads at offsets 0, 4096 and 0 are logged
            // as 3 uploads, 1 resumed.
            resource.offset = currentOffset(*resource.uploadId);
            ++uploads;
            if (resource.offset > 0) ++resumed;
        }
    }
    AppLog::info(kBackupComponent, QStringLiteral("planned"),
                 {{QStringLiteral("device"), shortId(deviceId)},
                  {QStringLiteral("assets"), int(request.assets.size())},
                  {QStringLiteral("uploads"), uploads},
                  {QStringLiteral("resumed"), resumed},
                  {QStringLiteral("removed"), draft.removed},
                  {QStringLiteral("savedBack"), draft.savedBack},
                  {QStringLiteral("twins"), int(draft.twins.size())},
                  {QStringLiteral("inAlbums"), int(draft.inAlbums.size())},
                  {QStringLiteral("leftAlbums"), int(draft.leftAlbums.size())}});
    // Queued rather than awaited, so the phone gets its plan without waiting for the copies. If
    // the transaction fails, none of this follow-up work is queued.
    if (!draft.twins.isEmpty()) queueTwinCopies(draft.twins, deviceName);
    queueAlbumPrune(deviceId, draft.leftAlbums);
    queueAlbumCopies(deviceId, draft.inAlbums);
    co_return draft.plan;
}

}  // namespace tl
